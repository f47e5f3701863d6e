#pragma once
// Ctrl+C and SIGTERM (on Windows Ctrl+C, Ctrl+Break and closing the console) while a command runs: they
// are counted, never acted on inside the handler; the command looks at the count between events and
// decides (an update is not stopped by the first one). A closed terminal (SIGHUP) is counted apart: it
// stops the output, not the update. A closed pipe raises no signal: the write fails (EPIPE) instead.
namespace Cli {

class CInterrupts {
public:
    // Installs the handlers; one object at a time.
    CInterrupts();
    ~CInterrupts();
    CInterrupts(const CInterrupts&) = delete;
    CInterrupts& operator=(const CInterrupts&) = delete;

    // Interrupts received since the handlers were installed.
    int Count() const;
    // Hang-ups of the terminal since then (none on Windows, whose closed console is an interrupt).
    int HangUps() const;
};

} // namespace Cli
