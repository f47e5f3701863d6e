#pragma once
// The `history` command: the update history's records, oldest first, in text, as stored (JSON lines) or as
// CSV with a header row. Damaged lines are skipped with a warning on standard error.
#include "cli/ExitCodes.h"
#include "cli/Options.h"

#include <cstdio>
#include <string>

namespace Cli {

// historyPath: the history file (empty: no folder for it, said on errors). out: the records; errors: the
// warnings.
Exit RunHistory(const Options& options, const std::string& historyPath, const std::string& program,
                std::FILE* out, std::FILE* errors);

} // namespace Cli
