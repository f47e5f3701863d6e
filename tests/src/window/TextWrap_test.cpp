// Line breaking of the status line and the notices: at spaces where the language has them, between
// characters where it has none (Japanese, Chinese), but never inside an option name, a name or a
// version, nor before a closing or after an opening sign, unless nothing else fits.
#include "window/TextWrap.h"

#include <gtest/gtest.h>

namespace {

// Every character ten pixels wide: the width in characters is the width in pixels / 10.
int Measure(const wxString& line) {
    return static_cast<int>(line.length()) * 10;
}

std::string Wrapped(const char* text, int characters) {
    return std::string(TextWrap::Wrap(wxString::FromUTF8(text), characters * 10, Measure).utf8_str());
}

TEST(TextWrap, LinesBreakAtSpacesOrWhereTheLanguageAllows) {
    const struct {
        const char* text;
        int characters;
        const char* wrapped;
    } cases[] = {
        // Spaces give way to the breaks.
        {"Sending update to the instrument", 12, "Sending\nupdate to\nthe\ninstrument"},
        // An option inside Japanese stays whole: the line ends before it.
        {"シリアル番号を--serialで指定", 10, "シリアル番号を\n--serialで指\n定"},
        // A version stays whole too.
        {"現在のOSはv1.43です", 8, "現在のOSは\nv1.43です"},
        // "。" never starts a line, "「" never ends one.
        {"あいう。えお", 3, "あい\nう。え\nお"},
        {"あい「うえ」お", 3, "あい\n「う\nえ」お"},
        // A run of Latin letters longer than the line is broken between characters: nothing is cut.
        {"日本--allow-older", 5, "日本\n--all\now-ol\nder"},
        // Breaks already in the text stay.
        {"一行目\n二行目", 10, "一行目\n二行目"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Wrapped(c.text, c.characters), c.wrapped) << c.text;
    }
}

} // namespace
