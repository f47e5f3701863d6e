#pragma once
// One time-stamped line on standard error for every status text, message, OS version, progress value,
// button change and port event. Users never see it; support and black-box tests read it.
#include <wx/string.h>

namespace Diagnostics {

// Writes "<local time with milliseconds> <topic>: <text>" as one line. Line breaks inside the text are
// written as "\n" so that each event stays on one line.
void Line(const char* topic, const wxString& text);

} // namespace Diagnostics
