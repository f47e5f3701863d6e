#pragma once
// Line breaking for texts shown in a fixed width: the status line keeps its width and takes as many lines
// as its text needs.
#include <functional>
#include <wx/string.h>

namespace TextWrap {

// Width in pixels of one line of text, as the control that shows it draws it.
using Measure = std::function<int(const wxString& line)>;

// The text with line breaks put in so that no line is wider than width. Lines break at spaces (the
// space gives way to the break); a word wider than width on its own (a sentence of a language written
// without spaces) is broken between characters, never inside a run of Latin letters, digits and signs
// (an option name, a version) nor before a closing or after an opening sign, unless nothing else fits,
// so nothing is ever cut off. Line breaks already in the text are kept.
wxString Wrap(const wxString& text, int width, const Measure& measure);

} // namespace TextWrap
