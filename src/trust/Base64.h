#pragma once
// Base64 as signature and key files carry it (the standard alphabet, padded), decoded strictly: only the
// one spelling of exactly the expected number of bytes is accepted.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Trust {

// Decodes text into out[0 … size). False, with out unspecified, when text is not the canonical encoding
// of exactly size bytes (another length, a character outside the alphabet, white space, padding where
// none belongs or missing where it does, or bits set beyond the last byte).
bool DecodeBase64Exact(std::string_view text, std::uint8_t* out, std::size_t size);

} // namespace Trust
