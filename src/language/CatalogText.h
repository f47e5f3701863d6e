#pragma once
// The texts the tool reports are English: the log, the JSON output and the tests read them as they are.
// What the user sees is the same text in the user's language, found in the catalog by its English
// words. A text built from a format ("ERROR: No %s connected.") is recognised by that format, its
// filled-in parts are taken from the English text, and they are put into the translated format at the
// places that format gives them (%1$s, %2$d...), so a translation may reorder them.
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <wx/string.h>

class CCatalogText {
public:
    // The translation of an English catalog key, or null when the catalog has none.
    using Lookup = std::function<const wxString*(const wxString& english)>;

    // formats: every catalog key that holds a conversion (%s, %d, %u, %.2f...).
    CCatalogText(const std::vector<wxString>& formats, Lookup lookup);
    ~CCatalogText();
    CCatalogText(const CCatalogText&) = delete;
    CCatalogText& operator=(const CCatalogText&) = delete;

    // The text as the user reads it; the English text itself where the catalog has no translation.
    wxString Shown(const wxString& english) const;

private:
    struct Format;
    std::vector<std::unique_ptr<Format>> m_formats;
    Lookup m_lookup;
};

namespace CatalogText {

// A translated format with its conversions replaced by the given parts: "%s" and "%d" take the parts in
// order, "%2$s" the second. Empty when the format names a part that is not given or holds a
// conversion it cannot place (the caller then shows the English text).
wxString Fill(const wxString& format, const std::vector<wxString>& parts);

} // namespace CatalogText
