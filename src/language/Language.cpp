/*
 * Chooses the language of the tool's texts, loads its catalog and translates through it. Requested
 * lists what the user wants, UseLanguage asks a platform-specific loader which languages have the
 * tool's catalog, and Choose matches the two. The result is installed as the process-wide
 * wxTranslations object, which Shown, both ShownFormat overloads and ShownInContext read on each
 * call. While none is installed these give English, so UseLanguage has to run before the first
 * text is translated.
 */
#include "language/Language.h"

#include "language/CatalogText.h"

#include "platform/Resources.h"
#ifdef _WIN32
#include "platform/windows/UserLanguage.h"
#endif

#include <cstdlib>
#ifndef _WIN32
#include <climits>
#include <unistd.h>
#endif
#include <memory>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/translation.h>

namespace Language {

namespace {

// The catalog keys that are formats, taken from the template catalog at build time.
const std::vector<wxString>& Formats() {
    static const std::vector<wxString> formats = {
#include "CatalogFormats.inc"
    };
    return formats;
}

// "de_DE.UTF-8@euro" -> "de_DE"; "C" and "POSIX" -> "".
std::string CatalogName(std::string value) {
    // The cut comes before the comparison below, so "C.UTF-8" is also recognised as "C". A
    // modifier is dropped with the rest: "sr_RS@latin" becomes "sr_RS".
    const std::size_t cut = value.find_first_of(".@");
    if (cut != std::string::npos) {
        value.erase(cut);
    }
    if (value == "C" || value == "POSIX") {
        return std::string();
    }
    return value;
}

#ifdef _WIN32
// The catalogs compiled into the program: resources of type MOFILE named after the catalog and the
// language, with "_" for every sign a resource name cannot hold ("velmar_kesto4_update_de").
class CProgramTranslationsLoader : public wxTranslationsLoader {
public:
    explicit CProgramTranslationsLoader(const Platform::IResources& resources) : m_resources(resources) {}

    wxMsgCatalog* LoadCatalog(const wxString& domain, const wxString& language) override {
        Platform::ResourceData data;
        if (!m_resources.Find(kResourceType, ResourceName(domain, language), data)) {
            return nullptr;
        }
        // The bytes are the program's own and stay for the whole run.
        return wxMsgCatalog::CreateFromData(
            wxScopedCharBuffer::CreateNonOwned(reinterpret_cast<const char*>(data.data), data.size), domain);
    }

    // Probes for one resource per entry of kLanguages, so a catalog whose language is missing from
    // that list is not offered.
    wxArrayString GetAvailableTranslations(const wxString& domain) const override {
        wxArrayString languages;
        for (const char* language : kLanguages) {
            Platform::ResourceData data;
            if (m_resources.Find(kResourceType, ResourceName(domain, language), data)) {
                languages.Add(language);
            }
        }
        return languages;
    }

private:
    static constexpr const char* kResourceType = "MOFILE";
    // The languages the build compiles catalogs for (cmake/Translations.cmake).
    static constexpr const char* kLanguages[] = {VK_CATALOG_LANGUAGES};

    static std::string ResourceName(const wxString& domain, const wxString& language) {
        // Both lookups build the name here, so they agree on it: "velmar-kesto4-update" and
        // "pt_BR" give "velmar_kesto4_update_pt_BR". The replacement works on UTF-8 bytes, so a
        // character outside ASCII turns into several underscores.
        std::string name(wxString(domain + "_" + language).utf8_str());
        for (char& c : name) {
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            if (!plain) {
                c = '_';
            }
        }
        return name;
    }

    // Held by reference: the loader belongs to the installed translations and outlives the
    // UseLanguage call, so the resources must live as long as they do.
    const Platform::IResources& m_resources;
};
#else
// The catalogs of the given folders only (<folder>/<language>/LC_MESSAGES/<catalog>.mo). The library's
// own file loader also looks in its standard paths, which need the application object; the language
// is chosen before there is one, so that the command line speaks it too.
class CFolderTranslationsLoader : public wxTranslationsLoader {
public:
    explicit CFolderTranslationsLoader(std::vector<wxString> folders) : m_folders(std::move(folders)) {}

    wxMsgCatalog* LoadCatalog(const wxString& domain, const wxString& language) override {
        // The order of the folders is their precedence: the first one that has the file supplies
        // the catalog, and later ones are not tried.
        for (const wxString& folder : m_folders) {
            const wxString path = CatalogPath(folder, language, domain);
            if (wxFileName::FileExists(path)) {
                return wxMsgCatalog::CreateFromFile(path, domain);
            }
        }
        return nullptr;
    }

    wxArrayString GetAvailableTranslations(const wxString& domain) const override {
        wxArrayString languages;
        for (const wxString& folder : m_folders) {
            wxDir dir(folder);
            if (!dir.IsOpened()) {
                continue;
            }
            wxString language;
            for (bool more = dir.GetFirst(&language, wxString(), wxDIR_DIRS); more;
                 more = dir.GetNext(&language)) {
                // A subfolder counts as a language only if it holds this catalog, and a language
                // found in two folders is listed once.
                if (wxFileName::FileExists(CatalogPath(folder, language, domain)) &&
                    languages.Index(language) == wxNOT_FOUND) {
                    languages.Add(language);
                }
            }
        }
        return languages;
    }

private:
    static wxString CatalogPath(const wxString& folder, const wxString& language, const wxString& domain) {
        wxFileName path(folder, domain + ".mo");
        path.AppendDir(language);
        path.AppendDir("LC_MESSAGES");
        return path.GetFullPath();
    }

    std::vector<wxString> m_folders;
};

// An unset variable and an empty one both give an empty text, so Requested passes over either in
// the same way.
std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}
#endif

} // namespace

std::vector<std::string> Requested() {
    std::vector<std::string> languages;
#ifdef _WIN32
    for (const std::string& name : Platform::Windows::UserLanguages()) {
        const std::string one = CatalogName(name);
        if (!one.empty()) {
            languages.push_back(one);
        }
    }
#else
    const std::string list = Variable("LANGUAGE");
    std::size_t at = 0;
    // For "de_AT:fr" (8 characters) the first pass takes 0 to 5 and moves to 6; the second finds
    // no colon, so the end is clamped to 8, and at becomes 9, which ends the loop. Empty entries,
    // as after a trailing colon, are dropped by the check on one.
    while (at <= list.size() && !list.empty()) {
        const std::size_t end = std::min(list.find(':', at), list.size());
        const std::string one = CatalogName(list.substr(at, end - at));
        if (!one.empty()) {
            languages.push_back(one);
        }
        at = end + 1;
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const std::string value = Variable(name);
        if (!value.empty()) {
            const std::string one = CatalogName(value);
            if (!one.empty()) {
                languages.push_back(one);
            }
            // The first variable with a value ends the search even if it adds nothing: with
            // LC_ALL=C, a LANG of "de_DE" is not looked at.
            break;
        }
    }
#endif
    return languages;
}

// Goes through the requests in order and tries the full name before its base. The name returned is
// spelled as requested, not as listed in available.
std::string Choose(const std::vector<std::string>& requested, const std::vector<std::string>& available) {
    // Resource names come back in capitals on Windows; catalog names are matched without case.
    const auto lower = [](std::string text) {
        for (char& c : text) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return text;
    };
    const auto has = [&](const std::string& name) {
        for (const std::string& one : available) {
            if (lower(one) == lower(name)) {
                return true;
            }
        }
        return false;
    };
    for (const std::string& language : requested) {
        // English needs no catalog, so it ends the search instead of being skipped: "en_US"
        // followed by "de" gives English even where a German catalog exists.
        if (language == "en" || language.rfind("en_", 0) == 0) {
            return std::string();
        }
        if (has(language)) {
            return language;
        }
        // A name without "_" is its own base, since substr then takes the whole text; the second
        // check merely repeats the first.
        const std::string base = language.substr(0, language.find('_'));
        if (has(base)) {
            return base;
        }
    }
    return std::string();
}

// The returned name and the installed state agree: an empty name goes with no translations object
// at all, on both early exits.
std::string UseLanguage(const std::vector<std::string>& requested, const std::vector<wxString>& folders,
                        const Platform::IResources& resources) {
    auto translations = std::make_unique<wxTranslations>();
#ifdef _WIN32
    (void)folders;
    translations->SetLoader(new CProgramTranslationsLoader(resources));
#else
    (void)resources;
    // The tool's catalogs in its folders; the library's own where Debian installs them.
    std::vector<wxString> all = folders;
    // Added last, so the tool's own folders take precedence over it.
    all.emplace_back("/usr/share/locale");
    translations->SetLoader(new CFolderTranslationsLoader(all));
#endif
    // Only the tool's catalog is asked for. A language for which just the library has texts does
    // not count as available.
    std::vector<std::string> available;
    for (const wxString& one : translations->GetAvailableTranslations(kCatalog)) {
        available.emplace_back(one.utf8_str());
    }
    const std::string language = Choose(requested, available);
    if (language.empty()) {
        wxTranslations::Set(nullptr);
        return language;
    }
    // The language has to be set before the catalogs are added, because AddCatalog loads the files
    // for the language in force.
    translations->SetLanguage(wxString::FromUTF8(language));
    if (!translations->AddCatalog(kCatalog)) {
        wxTranslations::Set(nullptr);
        return std::string();
    }
    // The library's own texts (its dialogs' buttons); where it has no catalog for the language, the
    // tool's catalog carries the few that the window shows.
    translations->AddStdCatalog();
    // wxWidgets takes ownership here, hence the release. Until this point the new object is local,
    // and an early return destroys it.
    wxTranslations::Set(translations.release());
    return language;
}

std::vector<wxString> CatalogFolders(const wxString& programPath) {
    const wxFileName program(programPath);
    // A bare file name has no folder to start from, and RemoveLastDir below needs one to remove.
    // An empty path, which ThisProgram gives on failure, ends here too.
    if (programPath.empty() || program.GetDirCount() == 0) {
        return {};
    }
    // For "/opt/tool/bin/program" the two results are "/opt/tool/bin/locale" and
    // "/opt/tool/share/locale". The first has precedence when the folder loader searches them in
    // this order.
    wxFileName buildTree(program.GetPath(), wxString());
    buildTree.AppendDir("locale");
    wxFileName installed(program.GetPath(), wxString());
    installed.RemoveLastDir();
    installed.AppendDir("share");
    installed.AppendDir("locale");
    return {buildTree.GetPath(), installed.GetPath()};
}

const std::vector<wxString>& CatalogKeys() {
    static const std::vector<wxString> keys = {
#include "CatalogKeys.inc"
    };
    return keys;
}

wxString ThisProgram() {
#ifdef _WIN32
    // The catalogs are the program's own resources there: no folder is looked in.
    return wxString();
#else
    char path[PATH_MAX] = {};
    // readlink writes no terminator, so the text is built from the returned length; a failure
    // gives -1 and thus an empty path.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    return length <= 0 ? wxString() : wxString::FromUTF8(path, static_cast<std::size_t>(length));
#endif
}

wxString Shown(const wxString& english) {
    const wxTranslations* translations = wxTranslations::Get();
    // In English the function ends here, so the format patterns are not compiled for a run without
    // a catalog.
    if (translations == nullptr) {
        return english;
    }
    // Built once per set of catalogs: the formats' patterns are compiled here.
    static const wxTranslations* builtFor = nullptr;
    static std::unique_ptr<CCatalogText> text;
    if (text == nullptr || builtFor != translations) {
        builtFor = translations;
        text = std::make_unique<CCatalogText>(Formats(), [](const wxString& key) -> const wxString* {
            // The current object is fetched on each lookup rather than captured, so the lambda
            // holds no pointer to a replaced set. A null result tells CCatalogText that there is
            // no translation.
            const wxTranslations* current = wxTranslations::Get();
            return current == nullptr ? nullptr : current->GetTranslatedString(key, kCatalog);
        });
    }
    return text->Shown(english);
}

wxString ShownFormat(const wxString& format, const std::vector<wxString>& parts) {
    const wxTranslations* translations = wxTranslations::Get();
    const wxString* translated =
        translations == nullptr ? nullptr : translations->GetTranslatedString(format, kCatalog);
    const wxString filled = CatalogText::Fill(translated == nullptr ? format : *translated, parts);
    // Fill returns an empty text when a translation asks for a part that was not given, such as
    // "%2$s" with one part. The English format is then filled instead, and the result is empty
    // only if that yields nothing either.
    return filled.empty() ? CatalogText::Fill(format, parts) : filled;
}

// The count only selects the plural form of the translation; to appear in the text it must also be
// among the parts. Without a translation the same English format is used for every count.
wxString ShownFormat(const wxString& format, unsigned count, const std::vector<wxString>& parts) {
    const wxTranslations* translations = wxTranslations::Get();
    const wxString* translated =
        translations == nullptr ? nullptr : translations->GetTranslatedString(format, count, kCatalog);
    const wxString filled = CatalogText::Fill(translated == nullptr ? format : *translated, parts);
    return filled.empty() ? CatalogText::Fill(format, parts) : filled;
}

// The context is part of the lookup, so one English text can have different translations in
// different contexts. No parts are filled in here.
wxString ShownInContext(const wxString& context, const wxString& english) {
    const wxTranslations* translations = wxTranslations::Get();
    const wxString* translated =
        translations == nullptr ? nullptr : translations->GetTranslatedString(english, kCatalog, context);
    return translated == nullptr ? english : *translated;
}

} // namespace Language
