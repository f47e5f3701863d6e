#include "language/CatalogText.h"

#include <algorithm>
#include <regex>

namespace {

// One conversion of a format: its place in the text, and which part it shows (0 = the next one).
struct Conversion {
    std::size_t begin = 0;
    std::size_t end = 0;
    int position = 0;
    wchar_t kind = L's';
};

bool IsFlagOrWidth(wchar_t c) {
    return (c >= L'0' && c <= L'9') || c == L'.' || c == L'-' || c == L'+' || c == L' ' || c == L'#' ||
           c == L'l' || c == L'h' || c == L'z';
}

// The conversions of a printf format, "%%" left out; false when one is malformed.
bool Conversions(const std::wstring& format, std::vector<Conversion>& found) {
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != L'%') {
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == L'%') {
            ++i;
            continue;
        }
        Conversion conversion;
        conversion.begin = i;
        std::size_t j = i + 1;
        std::size_t digits = j;
        while (digits < format.size() && format[digits] >= L'0' && format[digits] <= L'9') {
            ++digits;
        }
        if (digits > j && digits < format.size() && format[digits] == L'$') {
            conversion.position = std::stoi(format.substr(j, digits - j));
            j = digits + 1;
        }
        while (j < format.size() && IsFlagOrWidth(format[j])) {
            ++j;
        }
        if (j >= format.size()) {
            return false;
        }
        conversion.kind = format[j];
        conversion.end = j + 1;
        found.push_back(conversion);
        i = j;
    }
    return true;
}

std::wstring Escaped(const std::wstring& literal) {
    static const std::wstring special = L"\\^$.|?*+()[]{}";
    std::wstring out;
    for (std::size_t i = 0; i < literal.size(); ++i) {
        // "%%" in a format is one "%" in the text.
        if (literal[i] == L'%' && i + 1 < literal.size() && literal[i + 1] == L'%') {
            ++i;
        }
        if (special.find(literal[i]) != std::wstring::npos) {
            out += L'\\';
        }
        out += literal[i];
    }
    return out;
}

// The words of a format as the text shows them: "%%" is one "%".
std::wstring Unescaped(const std::wstring& literal) {
    std::wstring out;
    for (std::size_t i = 0; i < literal.size(); ++i) {
        out += literal[i];
        if (literal[i] == L'%' && i + 1 < literal.size() && literal[i + 1] == L'%') {
            ++i;
        }
    }
    return out;
}

// What a filled-in conversion of that kind can look like in the English text.
std::wstring PartPattern(wchar_t kind) {
    switch (kind) {
    case L'd':
    case L'i':
        return L"(-?[0-9]+)";
    case L'u':
        return L"([0-9]+)";
    case L'x':
    case L'X':
        return L"([0-9A-Fa-f]+)";
    case L'f':
    case L'g':
        return L"(-?[0-9]+(?:\\.[0-9]+)?)";
    default:
        return L"([\\s\\S]*?)";
    }
}

} // namespace

struct CCatalogText::Format {
    wxString key;
    std::wregex pattern;
    // The English words around the parts: the longer, the more specific the format.
    std::size_t literalLength = 0;
    // Whether each part, in the English order, is a text (%s) rather than a number.
    std::vector<bool> textParts;
};

CCatalogText::CCatalogText(const std::vector<wxString>& formats, Lookup lookup)
    : m_lookup(std::move(lookup)) {
    for (const wxString& key : formats) {
        const std::wstring text = key.ToStdWstring();
        std::vector<Conversion> conversions;
        if (!Conversions(text, conversions) || conversions.empty()) {
            continue;
        }
        auto format = std::make_unique<Format>();
        format->key = key;
        std::wstring pattern;
        std::size_t at = 0;
        for (const Conversion& conversion : conversions) {
            pattern += Escaped(text.substr(at, conversion.begin - at));
            format->literalLength += conversion.begin - at;
            pattern += PartPattern(conversion.kind);
            format->textParts.push_back(conversion.kind == L's');
            at = conversion.end;
        }
        pattern += Escaped(text.substr(at));
        format->literalLength += text.size() - at;
        format->pattern = std::wregex(pattern);
        m_formats.push_back(std::move(format));
    }
    std::stable_sort(m_formats.begin(), m_formats.end(),
                     [](const std::unique_ptr<Format>& a, const std::unique_ptr<Format>& b) {
                         return a->literalLength > b->literalLength;
                     });
}

CCatalogText::~CCatalogText() = default;

wxString CCatalogText::Shown(const wxString& english) const {
    if (english.empty()) {
        return english;
    }
    if (const wxString* whole = m_lookup(english); whole != nullptr) {
        return *whole;
    }
    const std::wstring text = english.ToStdWstring();
    for (const std::unique_ptr<Format>& format : m_formats) {
        std::wsmatch match;
        if (!std::regex_match(text, match, format->pattern)) {
            continue;
        }
        const wxString* translated = m_lookup(format->key);
        if (translated == nullptr) {
            return english;
        }
        // A part that is itself a text of the catalog (a reason inside an error) is read in the same
        // language; a name or a path is no key and stays as it is. Each part is shorter than the text,
        // so this ends.
        std::vector<wxString> parts;
        for (std::size_t i = 1; i < match.size(); ++i) {
            const wxString part(match[i].str());
            const bool isText = i - 1 < format->textParts.size() && format->textParts[i - 1];
            parts.push_back(isText && part.length() < english.length() ? Shown(part) : part);
        }
        const wxString filled = CatalogText::Fill(*translated, parts);
        return filled.empty() ? english : filled;
    }
    return english;
}

namespace CatalogText {

wxString Fill(const wxString& format, const std::vector<wxString>& parts) {
    const std::wstring text = format.ToStdWstring();
    std::vector<Conversion> conversions;
    if (!Conversions(text, conversions)) {
        return wxString();
    }
    std::wstring out;
    std::size_t at = 0;
    std::size_t next = 0;
    for (const Conversion& conversion : conversions) {
        out += Unescaped(text.substr(at, conversion.begin - at));
        const std::size_t index =
            conversion.position > 0 ? static_cast<std::size_t>(conversion.position - 1) : next++;
        if (index >= parts.size()) {
            return wxString();
        }
        out += parts[index].ToStdWstring();
        at = conversion.end;
    }
    out += Unescaped(text.substr(at));
    return wxString(out);
}

} // namespace CatalogText
