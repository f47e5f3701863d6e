/*
 * Verifies a parsed signature in two steps with one key: first the data, then the trusted comment.
 * The key is picked by id from the caller's list, and the signature's algorithm decides whether
 * the data or its hash is verified. The comment is looked at only once the data has passed, so
 * CommentChanged implies that the data matched.
 */
#include "trust/SignatureCheck.h"

#include <sodium.h>

namespace Trust {

namespace {

constexpr std::size_t kPrehashBytes = crypto_generichash_BYTES_MAX;
static_assert(kPrehashBytes == 64, "minisign's prehash is BLAKE2b-512");
static_assert(crypto_sign_BYTES == kSignatureBytes && crypto_sign_PUBLICKEYBYTES == kPublicKeyBytes,
              "Ed25519's sizes");

bool Verifies(const std::array<std::uint8_t, kSignatureBytes>& signature, const std::uint8_t* message,
              std::size_t size, const PublicKey& key) {
    return crypto_sign_verify_detached(signature.data(), message, size, key.key.data()) == 0;
}

} // namespace

SignatureCheckResult CheckSignature(const std::uint8_t* data, std::size_t size, const Signature& signature,
                                    const std::vector<PublicKey>& keys) {
    SignatureCheckResult result;
    // libsodium returns 1 when it is already started, so repeated calls are fine and only a
    // negative result is a failure.
    if (sodium_init() < 0) {
        result.verdict = SignatureVerdict::NoCrypto;
        return result;
    }
    for (const PublicKey& key : keys) {
        if (key.keyId == signature.keyId) {
            // Points into the caller's vector, which must outlive the result unchanged. With
            // duplicate ids the first key wins.
            result.key = &key;
            break;
        }
    }
    if (result.key == nullptr) {
        result.verdict = SignatureVerdict::UnknownKey;
        return result;
    }
    bool dataSigned = false;
    switch (signature.algorithm) {
    case SignatureAlgorithm::Legacy:
        dataSigned = Verifies(signature.signature, data, size, *result.key);
        break;
    case SignatureAlgorithm::Prehashed: {
        std::uint8_t hash[kPrehashBytes];
        crypto_generichash(hash, sizeof(hash), data, size, nullptr, 0);
        dataSigned = Verifies(signature.signature, hash, sizeof(hash), *result.key);
        break;
    }
    }
    if (!dataSigned) {
        result.verdict = SignatureVerdict::DataChanged;
        return result;
    }
    // The global signature covers the 64 signature bytes followed by the comment, which ties the
    // comment to this one signature.
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trustedComment.begin(), signature.trustedComment.end());
    result.verdict = Verifies(signature.globalSignature, global.data(), global.size(), *result.key)
                         ? SignatureVerdict::Verified
                         : SignatureVerdict::CommentChanged;
    return result;
}

} // namespace Trust
