#pragma once
// What an update's exit status says happened to the instrument, as its record and its JSON line name it.
#include "cli/ExitCodes.h"
#include "log/HistoryRecord.h"

namespace Cli {

History::Result UpdateResult(Exit code);

} // namespace Cli
