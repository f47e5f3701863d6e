#pragma once
// Public key and signature files in minisign's format, parsed strictly: every line, prefix and length is
// checked, and nothing is sized from the file itself.
//
//   public key:  "untrusted comment: …"  base64("Ed" ‖ key id[8] ‖ Ed25519 key[32])
//   signature:   "untrusted comment: …"  base64(algorithm[2] ‖ key id[8] ‖ signature[64])
//                "trusted comment: …"    base64(global signature[64])
// The algorithm "Ed" signs the file itself, "ED" its BLAKE2b-512 hash; the global signature signs the
// signature followed by the trusted comment's text. Lines end in LF or CRLF; the last one may lack it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Trust {

constexpr std::size_t kKeyIdBytes = 8;
constexpr std::size_t kPublicKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;
// Larger files are refused unread: minisign's own comments stay far below this.
constexpr std::size_t kMaxKeyFileBytes = 4096;
constexpr std::size_t kMaxSignatureFileBytes = 16384;

using KeyId = std::array<std::uint8_t, kKeyIdBytes>;

enum class SignatureAlgorithm {
    // "Ed": the signature is over the file's bytes.
    Legacy = 0,
    // "ED": the signature is over the BLAKE2b-512 hash of the file.
    Prehashed = 1,
};

struct PublicKey {
    KeyId keyId{};
    std::array<std::uint8_t, kPublicKeyBytes> key{};
    std::string untrustedComment;
};

struct Signature {
    SignatureAlgorithm algorithm = SignatureAlgorithm::Prehashed;
    KeyId keyId{};
    std::array<std::uint8_t, kSignatureBytes> signature{};
    std::string untrustedComment;
    // The text after "trusted comment: ", as it was signed.
    std::string trustedComment;
    std::array<std::uint8_t, kSignatureBytes> globalSignature{};
};

// False with the reason (a short phrase: "its second line is not …") in error.
bool ParsePublicKey(std::string_view text, PublicKey& key, std::string& error);
bool ParseSignature(std::string_view text, Signature& signature, std::string& error);

// The key id as minisign prints it: the eight bytes read as a little-endian number, in upper-case hex
// without leading zeros.
std::string KeyIdText(const KeyId& id);

} // namespace Trust
