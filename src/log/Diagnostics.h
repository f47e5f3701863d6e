#pragma once
// One time-stamped line on standard error (unless a command's user asked for quiet) for every status text,
// message, OS version, progress value, button change and port event. Users never see it; support and
// black-box tests read it.
#include <string>
#include <wx/string.h>

namespace Diagnostics {

// Where every line also goes besides standard error: the tool's log file. Write is called with one
// whole line, ending in a line break, on the thread that wrote it.
class ILineSink {
public:
    virtual ~ILineSink() = default;
    virtual void Write(const std::string& line) = 0;
};

// Sends the lines from now on also to sink (none when null), and to standard error only with echo. The
// sink stays the caller's and must outlive its installation; CSinkScope installs one for the length of a
// scope, after which the lines go to standard error only.
void SetSink(ILineSink* sink, bool echo = true);

class CSinkScope {
public:
    explicit CSinkScope(ILineSink* sink, bool echo = true) { SetSink(sink, echo); }
    ~CSinkScope() { SetSink(nullptr, true); }
    CSinkScope(const CSinkScope&) = delete;
    CSinkScope& operator=(const CSinkScope&) = delete;
};

// Writes "<local time with milliseconds> <process id> <topic>: <text>" as one line. Line breaks inside
// the text are written as "\n" so that each event stays on one line.
void Line(const char* topic, const wxString& text);

} // namespace Diagnostics
