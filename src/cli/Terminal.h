#pragma once
// What the command learns of the terminal it runs on: whether a stream is one, and how wide it is.
#include <cstdio>

namespace Cli {

bool IsTerminal(std::FILE* stream);
// The terminal's width in columns; 0 when the stream is no terminal or its width is unknown.
int TerminalColumns(std::FILE* stream);

} // namespace Cli
