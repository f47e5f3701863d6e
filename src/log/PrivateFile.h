#pragma once
// Files that are the user's alone, opened the way the tool's log opens its file: folders made 0700 on the
// way, the file made 0600, never reached through a symbolic link, refused unless a regular file of the
// user's, never inherited by a program the tool starts, and opened without blocking so that a FIFO or a
// device in its place cannot stall the tool.
#include <filesystem>
#include <string>

namespace PrivateFile {

// Creates the missing folders of the path, each the user's alone; false with the reason.
bool MakeFolders(const std::filesystem::path& folder, std::string& error);

#ifndef _WIN32
// A descriptor for appending to the file (created when missing), or -1 with the reason.
int OpenForAppend(const std::string& path, std::string& error);
#endif

} // namespace PrivateFile
