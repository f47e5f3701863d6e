#pragma once
// The commands that meet instruments, run on a started GUI library with an installed event loop.
#include "cli/ExitCodes.h"
#include "cli/Options.h"
#include "cli/Reporter.h"

class IAppPlatform;
namespace History {
class CUpdateHistory;
}

namespace Cli {

class CInterrupts;

Exit RunCheck(const Options& options, IAppPlatform& platform, CReporter& reporter);
Exit RunList(const Options& options, IAppPlatform& platform, CReporter& reporter);
// history: where each attempt's record goes (null: nowhere).
Exit RunUpdate(const Options& options, IAppPlatform& platform, CReporter& reporter,
               const CInterrupts& interrupts, History::CUpdateHistory* history);
// install-driver: the carried driver installer, written into a private folder and run as this user
// (who must be an administrator), waited for.
Exit RunInstallDriver(IAppPlatform& platform, CReporter& reporter);

} // namespace Cli
