#include "window/TextWrap.h"

#include <vector>
#include <wx/arrstr.h>

namespace TextWrap {

namespace {

// Letters, digits and signs of the scripts that separate their words with spaces: a run of them inside a
// text without spaces (an option such as --serial, a name, a version in Japanese or Chinese) is one word.
bool InSpacedScript(wxUniChar c) {
    return c.GetValue() < 0x2E80;
}

// Signs that never start a line (closing brackets and punctuation, small kana, the length mark) and signs
// that never end one (opening brackets), as Japanese and Chinese typesetting keeps them.
bool NeverStartsALine(wxUniChar c) {
    static const wxString signs = wxString::FromUTF8(
        "、。，．・：；？！ー）」』】〕〉》”’ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶ々〜…‥％");
    return signs.Find(c) != wxNOT_FOUND;
}
bool NeverEndsALine(wxUniChar c) {
    static const wxString signs = wxString::FromUTF8("（「『【〔〈《“‘");
    return signs.Find(c) != wxNOT_FOUND;
}

// Whether a line may break between the characters before and at this place of a word.
bool MayBreakBefore(const wxString& word, std::size_t at) {
    const wxUniChar before = word[at - 1];
    const wxUniChar after = word[at];
    return !(InSpacedScript(before) && InSpacedScript(after)) && !NeverStartsALine(after) &&
           !NeverEndsALine(before);
}

// Moves the longest head of word that fits into lines, until the rest fits, broken where a line may
// break; at least one character goes each time, so even a width narrower than any character ends. A head
// without such a place (a name longer than the line) is broken between characters.
void BreakLongWord(wxString& word, int width, const Measure& measure, std::vector<wxString>& lines) {
    while (word.length() > 1 && measure(word) > width) {
        std::size_t fits = 1;
        while (fits + 1 < word.length() && measure(word.Left(fits + 1)) <= width) {
            ++fits;
        }
        std::size_t at = fits;
        while (at > 1 && !MayBreakBefore(word, at)) {
            --at;
        }
        if (MayBreakBefore(word, at)) {
            fits = at;
        }
        lines.push_back(word.Left(fits));
        word = word.Mid(fits);
    }
}

void WrapParagraph(const wxString& paragraph, int width, const Measure& measure,
                   std::vector<wxString>& lines) {
    wxString line;
    bool lineStarted = false;
    for (wxString word : wxSplit(paragraph, ' ', '\0')) {
        if (!lineStarted) {
            BreakLongWord(word, width, measure, lines);
            line = word;
            lineStarted = true;
            continue;
        }
        const wxString longer = line + ' ' + word;
        if (measure(longer) <= width) {
            line = longer;
            continue;
        }
        lines.push_back(line);
        BreakLongWord(word, width, measure, lines);
        line = word;
    }
    lines.push_back(line);
}

} // namespace

wxString Wrap(const wxString& text, int width, const Measure& measure) {
    std::vector<wxString> lines;
    for (const wxString& paragraph : wxSplit(text, '\n', '\0')) {
        WrapParagraph(paragraph, width, measure, lines);
    }
    wxString wrapped;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            wrapped += '\n';
        }
        wrapped += lines[i];
    }
    return wrapped;
}

} // namespace TextWrap
