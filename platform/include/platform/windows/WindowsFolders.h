#pragma once
// Folders on the way to a file that an elevated program writes: a junction or a symbolic link among them,
// made by the user, could send the administrator's writes anywhere.
#include <string>

namespace Platform::Windows {

// Whether this process runs elevated (its token says so); false when that cannot be told.
bool RunsElevated();

// Whether path or one of the folders above it that exists is a reparse point (a junction, a symbolic
// link, a mount point); where is the first such one.
bool FindReparsePoint(const std::wstring& path, std::wstring& where);

// The UTF-8 form of UTF-16 text; unpaired surrogates become U+FFFD.
std::string WideToUtf8(const std::wstring& text);

} // namespace Platform::Windows
