#pragma once
// Ctrl+C and SIGTERM (on Windows Ctrl+C, Ctrl+Break and closing the console) while a command runs: they
// are counted, never acted on inside the handler; the command looks at the count between events and
// decides (an update is not stopped by the first one).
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
};

} // namespace Cli
