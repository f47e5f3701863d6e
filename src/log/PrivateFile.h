#pragma once
// Files that are the user's alone, as the log and the update history are: made 0600 in folders made 0700,
// never reached through a symbolic link (nor any folder on their way, but a link of the administrator's
// own), refused unless a regular file of the user's in folders of the user's or the administrator's,
// never inherited by a program the tool starts, and opened without blocking so that a FIFO or a device in
// their place cannot stall the tool. Run as the administrator with a user's HOME, nothing is written into
// the user's folders; on Windows an elevated run follows no junction or link to its folder.
#include <filesystem>
#include <string>

namespace PrivateFile {

#ifdef _WIN32
// Makes the missing folders; false with the reason. what: what the refusal names ("log").
bool PrepareFolders(const std::filesystem::path& folder, const char* what, std::string& error);
#else
std::string ErrnoText(int number);
// The folder's descriptor, opened one folder at a time relative to the one before (the missing ones made
// the user's alone), each checked as it is held; -1 with the reason. what: what the refusal names.
int OpenFolders(const std::filesystem::path& folder, const char* what, std::string& error);
// A descriptor for appending to the file name in the folder (created when missing), checked on the open
// descriptor; -1 with the reason.
int OpenForAppendIn(int folder, const std::string& name, std::string& error);
#endif

} // namespace PrivateFile
