#pragma once
// The SHA-256 of bytes as 64 lower-case hex digits (what sha256sum prints), for the log of an update.
#include <cstddef>
#include <cstdint>
#include <string>

namespace Trust {

std::string Sha256Hex(const std::uint8_t* data, std::size_t size);

} // namespace Trust
