#pragma once
// The user's terminal itself, whatever the standard streams are joined to: on Linux the process's
// controlling terminal (/dev/tty), on Windows its console (CONIN$ and CONOUT$). A question meant for a
// person goes there, so that a redirected standard error does not hide it and a pipe does not answer it.
#include <string>

namespace Platform {

// Writes question on the terminal and reads one line of answer (without its line end). False when the
// process has no terminal; an answer cut short (end of input, an interrupt) is the part typed so far.
bool AskOnTerminal(const std::string& question, std::string& answer);

} // namespace Platform
