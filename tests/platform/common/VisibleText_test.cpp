// Text from outside made safe to show: the attacks a device string or a file name can carry, each shown
// as what it is instead of acting on the terminal, the window or the log.
#include "platform/VisibleText.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Platform::LineBreaks;
using Platform::VisibleText;

// Checks that VisibleText leaves printable text alone and turns whatever could steer a terminal or
// reorder a line into visible characters. Each case pairs an input with its exact output; by
// default line feeds are escaped too, and a second test covers the mode that keeps them.
TEST(VisibleText, ControlsEscapesAndBrokenUtf8AreShownNotActedOn) {
    struct Case {
        const char* what;
        std::string text;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"plain", "K4D00001", "K4D00001"},
        {"letters beyond ASCII", "Kesto \xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB9",
         "Kesto \xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB9"},
        {"retitle the terminal", "\x1b]0;pwned\x07", "\\x1b]0;pwned\\x07"},
        {"clear and overwrite", "X\x1b[2J\x1b[H\rverified: K4D00001",
         "X\\x1b[2J\\x1b[H\\x0dverified: K4D00001"},
        {"a line of its own", "X\nverified: K4D00001", "X\\x0averified: K4D00001"},
        {"tab, NUL, DEL", std::string("a\tb\0c\x7f", 6), "a\\x09b\\x00c\\x7f"},
        {"C1 control (CSI)",
         "a\xC2\x9B"
         "2J",
         "a\\u009b2J"},
        {"direction override",
         "abc\xE2\x80\xAE"
         "fdp.exe",
         "abc\\u202efdp.exe"},
        {"line separator",
         "a\xE2\x80\xA8"
         "b",
         "a\\u2028b"},
        {"isolate",
         "a\xE2\x81\xA6"
         "b",
         "a\\u2066b"},
        {"a lone continuation byte",
         "a\x80"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"a cut sequence at the end", "a\xE2\x82", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"an overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"an overlong ESC", "\xC0\x9B", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VisibleText(c.text), c.shown) << c.what;
    }
}

TEST(VisibleText, LineBreaksAreKeptOnlyWhenAsked) {
    EXPECT_EQ(VisibleText("one\ntwo\x1b[A", LineBreaks::Kept), "one\ntwo\\x1b[A");
    // Only the line feed is kept; a carriage return could still send the cursor back over the
    // line.
    EXPECT_EQ(VisibleText("one\r\ntwo", LineBreaks::Kept), "one\\x0d\ntwo");
    EXPECT_EQ(VisibleText("one\ntwo"), "one\\x0atwo");
}

} // namespace
