#pragma once
// Whether a parsed signature was made over these bytes by one of the given keys, with libsodium.
#include "trust/Minisign.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Trust {

enum class SignatureVerdict {
    Verified = 0,
    // No key of the list has the signature's key id.
    UnknownKey = 1,
    // The key is known, but the signature is not over these bytes.
    DataChanged = 2,
    // The signature is over these bytes, but the global signature is not over the trusted comment.
    CommentChanged = 3,
    // libsodium could not be started.
    NoCrypto = 4,
};

// The key the verdict was reached with (null for UnknownKey and NoCrypto).
struct SignatureCheckResult {
    SignatureVerdict verdict = SignatureVerdict::UnknownKey;
    const PublicKey* key = nullptr;
};

SignatureCheckResult CheckSignature(const std::uint8_t* data, std::size_t size, const Signature& signature,
                                    const std::vector<PublicKey>& keys);

} // namespace Trust
