#pragma once
// OS containers as the commands meet them: the carried one or a file, checked as the tool checks its own
// (directory, image 0 present, image 0's header and section checksums) and described.
#include "cli/ExitCodes.h"
#include "cli/Reporter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Cli {

// The largest container file that is read: several times the largest container an instrument takes
// (its update area holds 6 MiB; the carried container is about 4 MB).
constexpr std::uint64_t kMaxContainerFileBytes = 64ull * 1024 * 1024;

// Reads the container file at path whole: Exit::Done; Exit::Usage when nothing at the path can be opened;
// Exit::BadContainer when it is not a regular file (a folder, a device, a pipe), is larger than
// kMaxContainerFileBytes or cannot be read. error says why.
Exit ReadContainerFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error);

// The check and, for a valid container, image 0's version, build and sections. name: what the record
// calls the container.
ContainerRecord DescribeContainer(const std::string& name, const std::uint8_t* data, std::uint32_t size);

} // namespace Cli
