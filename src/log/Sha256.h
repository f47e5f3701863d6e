#pragma once
// SHA-256 (FIPS 180-4) of a byte range, for naming the exact container an update installed.
#include <cstddef>
#include <cstdint>
#include <string>

namespace Sha256 {

// The digest as 64 lowercase hex digits.
std::string Hex(const std::uint8_t* data, std::size_t size);

} // namespace Sha256
