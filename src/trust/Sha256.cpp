/*
 * Hashes the whole buffer in one libsodium call and writes each byte high half first, so 0x0A
 * becomes "0a".
 */
#include "trust/Sha256.h"

#include <sodium.h>

namespace Trust {

std::string Sha256Hex(const std::uint8_t* data, std::size_t size) {
    unsigned char hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(hash, data, size);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : hash) {
        text += kHex[byte >> 4];
        text += kHex[byte & 0xF];
    }
    return text;
}

} // namespace Trust
