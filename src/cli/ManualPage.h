#pragma once
// The manual page's summary in the user's language, made from the catalogs and the command line's
// tables: what the tool is, its synopsis (the English page's, the commands' syntax), its commands, its
// options and its exit statuses, and where the whole English page is. The English page stays the one
// reference; these summaries are installed beside it for each language.
#include <string>

namespace Cli {

// englishPage: the English page's troff text, whose title line and SYNOPSIS section are taken as they
// stand. Empty when the English page has no SYNOPSIS.
std::string TranslatedManualPage(const std::string& englishPage);

} // namespace Cli
