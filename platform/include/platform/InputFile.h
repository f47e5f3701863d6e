#pragma once
// Files that the user names for the program to read (an OS container, its signature): read whole, in one
// bounded pass, and only when they are regular files. Whatever stands at the path may be hostile: a
// device that never ends (/dev/zero), a pipe that blocks until a signal, a folder, a sparse file of many
// gigabytes. None of them may make the program block, grow without end or abort.
#include <cstdint>
#include <string>
#include <vector>

namespace Platform {

enum class InputFileStatus {
    Read,       // bytes hold the whole file
    CannotOpen, // nothing at the path could be opened (missing, no right to read it)
    NotAFile,   // a folder, a device, a pipe, a socket: not read at all
    TooLarge,   // a regular file larger than the limit: not read at all
    ReadFailed, // the system failed, or the file changed size while it was read
};

// Opens path without blocking, without following it into a terminal and without handing it to programs
// started later; checks through the open handle that it is a regular file of at most limit bytes, then
// reads it in one pass. On anything but Read, bytes is empty and error says what and why, naming path.
// Any thread.
InputFileStatus ReadInputFile(const std::string& path, std::uint64_t limit, std::vector<std::uint8_t>& bytes,
                              std::string& error);

} // namespace Platform
