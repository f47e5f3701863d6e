#pragma once
// Text from outside the program (what a device says about itself, file names, the strings of an INF
// file) made safe to show: on a terminal an escape sequence could retitle or clear the screen, move the
// cursor and overwrite a line with one that was never written; in a window or a log a line break or a
// direction override could make one text look like several, or like another. The one way every such
// text goes before a terminal, the window or the log sees it. JSON output has its own escaping instead.
#include <string>

namespace Platform {

enum class LineBreaks {
    Escaped, // a line break is shown as \n, like every other control character
    Kept,    // for texts the program composed of several lines
};

// The UTF-8 text with each control character (C0, DEL, C1) shown as a visible escape (\x1b, \u0085),
// each character that changes the direction or the lines of what follows (U+200E/F, U+2028/9, U+202A to
// U+202E, U+2066 to U+2069) shown as \uXXXX, and each byte that is not part of valid UTF-8 (overlong
// forms and surrogates included) replaced by U+FFFD. Everything else is kept as it is.
std::string VisibleText(const std::string& text, LineBreaks breaks = LineBreaks::Escaped);

} // namespace Platform
