#pragma once
// Folders in which no other user can swap what this program makes there.
#include <string>
#include <sys/stat.h>

namespace Platform::Linux {

// Owned by us or by the administrator, and writable by others only with the sticky bit.
bool IsTrustedFolder(const struct stat& info);

// The folder's real path when it and every folder above it are trusted: a link anywhere in the given
// path is resolved once, here, so that whoever owns the link cannot re-point it later; a folder above
// that another user controls could have its contents swapped, so the whole chain is checked.
bool ResolveSafeFolder(const char* path, std::string& resolved);

} // namespace Platform::Linux
