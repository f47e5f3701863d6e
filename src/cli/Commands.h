#pragma once
// The three commands, run on a started GUI library with an installed event loop.
#include "cli/ExitCodes.h"
#include "cli/Options.h"
#include "cli/Reporter.h"

class IAppPlatform;

namespace Cli {

class CInterrupts;

Exit RunCheck(const Options& options, IAppPlatform& platform, CReporter& reporter);
Exit RunList(const Options& options, IAppPlatform& platform, CReporter& reporter);
Exit RunUpdate(const Options& options, IAppPlatform& platform, CReporter& reporter,
               const CInterrupts& interrupts);

} // namespace Cli
