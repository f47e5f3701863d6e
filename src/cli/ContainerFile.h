#pragma once
// OS containers as the commands meet them: the carried one or a file, checked as the tool checks its own
// (directory, image 0 present, image 0's header and section checksums) and described.
#include "cli/Reporter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Cli {

// Reads a whole file in binary mode; false with the reason in error.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error);

// The check and, for a valid container, image 0's version, build and sections. name: what the record
// calls the container.
ContainerRecord DescribeContainer(const std::string& name, const std::uint8_t* data, std::uint32_t size);

} // namespace Cli
