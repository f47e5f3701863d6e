#pragma once
// File access of the linux setup backend, with errors turned into the setup services' numbers.
#include "platform/SetupTypes.h"

#include <cstdint>
#include <string>

namespace Platform {

SetupError SetupErrorFromErrno(int error);

// The whole content of a regular file of at most maxSize bytes.
SetupError SetupReadFile(const std::string& path, std::uint64_t maxSize, std::string& content);

// Writes text into a file that must already exist (a sysfs attribute); never creates one.
SetupError SetupWriteExisting(const std::string& path, const std::string& text);

// A small attribute file, blanks and line breaks at its ends removed.
SetupError SetupReadAttribute(const std::string& path, std::size_t maxSize, std::string& value);

// Writes a new file of the given content and mode under a temporary name in `folder`; its path
// is returned in `path`.
SetupError SetupWriteTemporary(const std::string& folder, const std::string& content, std::string& path);

} // namespace Platform
