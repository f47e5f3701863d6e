#include "window/TextWrap.h"

#include <vector>
#include <wx/arrstr.h>

namespace TextWrap {

namespace {

// Moves the longest head of word that fits into lines, until the rest fits; at least one character goes
// each time, so even a width narrower than any character ends.
void BreakLongWord(wxString& word, int width, const Measure& measure, std::vector<wxString>& lines) {
    while (word.length() > 1 && measure(word) > width) {
        std::size_t fits = 1;
        while (fits + 1 < word.length() && measure(word.Left(fits + 1)) <= width) {
            ++fits;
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
