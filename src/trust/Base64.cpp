/*
 * Decodes base64 by fixing the text length and padding from the expected byte count first, then
 * shifting six bits per character through a small accumulator.
 */
#include "trust/Base64.h"

namespace Trust {

namespace {

constexpr int kInvalid = -1;
constexpr std::size_t kGroupChars = 4;
constexpr std::size_t kGroupBytes = 3;
constexpr int kBitsPerChar = 6;

int Sextet(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return kInvalid;
}

} // namespace

bool DecodeBase64Exact(std::string_view text, std::uint8_t* out, std::size_t size) {
    // Rounds up to whole groups of three bytes: 64 bytes need 22 groups, so 88 characters, of
    // which 22 * 3 - 64 = 2 are padding.
    const std::size_t groups = (size + kGroupBytes - 1) / kGroupBytes;
    if (text.size() != groups * kGroupChars) {
        return false;
    }
    const std::size_t padding = groups * kGroupBytes - size;
    const std::size_t dataChars = text.size() - padding;
    for (std::size_t i = dataChars; i < text.size(); ++i) {
        if (text[i] != '=') {
            return false;
        }
    }
    std::uint32_t bits = 0;
    int held = 0;
    std::size_t written = 0;
    for (std::size_t i = 0; i < dataChars; ++i) {
        const int value = Sextet(text[i]);
        if (value == kInvalid) {
            return false;
        }
        bits = (bits << kBitsPerChar) | static_cast<std::uint32_t>(value);
        held += kBitsPerChar;
        if (held >= 8) {
            held -= 8;
            if (written == size) {
                return false;
            }
            out[written++] = static_cast<std::uint8_t>(bits >> held);
            // Drops the bits just written, which keeps the accumulator within 12 bits and leaves
            // the tail for the final zero test: 64 bytes take 86 characters or 516 bits, so 4 bits
            // remain.
            bits &= (1u << held) - 1;
        }
    }
    // What is left over must be zero: another spelling of the same bytes is not accepted.
    return written == size && bits == 0;
}

} // namespace Trust
