/*
 * Makes Ed25519 keys and writes them, and signatures made with them, as the text files that
 * minisign reads. A test calls MakeKeyPair first, passes the pair to SignatureText, and gives the
 * public half to the checker directly or through PublicKeyText. The key id stored in the pair goes
 * into both files, which is how a signature is matched to its key.
 */
#pragma once
// Key pairs and signatures in minisign's format made with libsodium, for tests that need a signer on every
// system (the round trips with the real minisign program are in their own test).
#include "trust/Minisign.h"

#include <sodium.h>

#include <cstdint>
#include <string>
#include <vector>

namespace TrustTest {

struct KeyPair {
    Trust::PublicKey key;
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
};

// The key id is random and not derived from the key. If libsodium cannot start, the pair comes
// back before any key is generated.
inline KeyPair MakeKeyPair() {
    KeyPair pair;
    if (sodium_init() < 0) {
        return pair;
    }
    crypto_sign_keypair(pair.key.key.data(), pair.secret.data());
    randombytes_buf(pair.key.keyId.data(), pair.key.keyId.size());
    return pair;
}

inline std::string Base64(const std::uint8_t* data, std::size_t size) {
    // The encoded length counts the terminating zero that sodium_bin2base64 writes: 42 bytes need
    // 57 characters, and the resize below leaves 56.
    std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(&text[0], text.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);
    return text;
}

inline std::string PublicKeyText(const Trust::PublicKey& key) {
    // The key line holds 2 bytes of algorithm, 8 of key id and 32 of key: 42 in all.
    std::vector<std::uint8_t> bytes{'E', 'd'};
    bytes.insert(bytes.end(), key.keyId.begin(), key.keyId.end());
    bytes.insert(bytes.end(), key.key.begin(), key.key.end());
    return "untrusted comment: minisign public key " + Trust::KeyIdText(key.keyId) + "\n" +
           Base64(bytes.data(), bytes.size()) + "\n";
}

// A signature file as minisign writes it; prehashed: the "ED" form.
inline std::string SignatureText(const KeyPair& pair, const std::vector<std::uint8_t>& data,
                                 const std::string& trustedComment, bool prehashed = true) {
    std::uint8_t signature[crypto_sign_BYTES];
    if (prehashed) {
        // The prehashed form signs the 64-byte unkeyed BLAKE2b hash of the data.
        std::uint8_t hash[crypto_generichash_BYTES_MAX];
        crypto_generichash(hash, sizeof(hash), data.data(), data.size(), nullptr, 0);
        crypto_sign_detached(signature, nullptr, hash, sizeof(hash), pair.secret.data());
    } else {
        crypto_sign_detached(signature, nullptr, data.data(), data.size(), pair.secret.data());
    }
    // 2 + 8 + 64 bytes make the 74 of the signature line.
    std::vector<std::uint8_t> line{'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
    line.insert(line.end(), pair.key.keyId.begin(), pair.key.keyId.end());
    line.insert(line.end(), signature, signature + sizeof(signature));
    // The global signature covers the raw signature followed by the comment's text, without its
    // prefix or line end, and so ties the comment to this one signature.
    std::vector<std::uint8_t> global(signature, signature + sizeof(signature));
    global.insert(global.end(), trustedComment.begin(), trustedComment.end());
    std::uint8_t globalSignature[crypto_sign_BYTES];
    crypto_sign_detached(globalSignature, nullptr, global.data(), global.size(), pair.secret.data());
    return "untrusted comment: signature from a test key\n" + Base64(line.data(), line.size()) + "\n" +
           "trusted comment: " + trustedComment + "\n" + Base64(globalSignature, sizeof(globalSignature)) +
           "\n";
}

} // namespace TrustTest
