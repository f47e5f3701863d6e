#pragma once
// The language the tool speaks: the user's own where the tool has a catalog for it, English otherwise
// (never a mix: without the tool's catalog the GUI library's own is not loaded either). Chosen once at
// start, before any text is shown or written.
#include <string>
#include <vector>
#include <wx/string.h>

namespace Platform {
class IResources;
}

namespace Language {

// The catalogs' name (gettext's domain), also the program's name.
constexpr const char* kCatalog = "velmar-kesto4-update";

// The languages the user asks for, most wanted first, as catalog names ("de", "zh_CN", "pt_BR").
// On Linux from LANGUAGE (a list), then the first of LC_ALL, LC_MESSAGES and LANG that is set; on
// Windows the user's display language. "C" and "POSIX" ask for English.
std::vector<std::string> Requested();

// The catalog of the list's first language that has one ("de_AT" takes "de" where only that exists),
// or empty: English.
std::string Choose(const std::vector<std::string>& requested, const std::vector<std::string>& available);

// Loads the catalogs for the first requested language that has them and returns it ("" for English). On
// Linux the catalogs are looked for in <folder>/<language>/LC_MESSAGES of each folder given (and the
// library's own in /usr/share/locale); on Windows among the program's resources.
std::string UseLanguage(const std::vector<std::string>& requested, const std::vector<wxString>& folders,
                        const Platform::IResources& resources);

// The folders that hold the catalogs of a program at this path: beside it in the build tree
// (locale/), and in an installed tree (../share/locale).
std::vector<wxString> CatalogFolders(const wxString& programPath);

// The path of the running program.
wxString ThisProgram();

// Every English text of the catalogs (their keys), formats with their conversions unfilled.
const std::vector<wxString>& CatalogKeys();

// An English text of the tool as the user reads it (see CatalogText.h).
wxString Shown(const wxString& english);

// A format of the catalog filled with parts that are already as the user reads them (a reason that is
// itself a text of the catalog); the English format where the catalog has none.
wxString ShownFormat(const wxString& format, const std::vector<wxString>& parts);

// The same for a format whose words follow a count (plural forms): format is its English key.
wxString ShownFormat(const wxString& format, unsigned count, const std::vector<wxString>& parts);

// A short text of the catalog in its context (one letter of an answer, "y"): the English text where the
// catalog has none.
wxString ShownInContext(const wxString& context, const wxString& english);

} // namespace Language
