// Arbitrary key and signature files: parsing never reads past the input, and nothing verifies (neither
// against the key the input carries nor against the compiled-in ones). The input is split at its first
// two zero bytes into a public key file, a signature file and the signed bytes.
#include "trust/Minisign.h"
#include "trust/SignatureCheck.h"
#include "trust/TrustedKeys.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t first = input.find('\0');
    const std::size_t second = first == std::string_view::npos ? first : input.find('\0', first + 1);
    const std::string_view keyText = input.substr(0, first);
    const std::string_view signatureText =
        first == std::string_view::npos ? std::string_view() : input.substr(first + 1, second - first - 1);
    const std::string_view signed_ =
        second == std::string_view::npos ? std::string_view() : input.substr(second + 1);

    std::vector<Trust::PublicKey> keys = Trust::CompiledKeys();
    Trust::PublicKey key;
    std::string error;
    if (Trust::ParsePublicKey(keyText, key, error)) {
        keys.push_back(key);
    }
    Trust::Signature signature;
    if (!Trust::ParseSignature(signatureText, signature, error)) {
        return 0;
    }
    const Trust::SignatureCheckResult check = Trust::CheckSignature(
        reinterpret_cast<const std::uint8_t*>(signed_.data()), signed_.size(), signature, keys);
    if (check.verdict == Trust::SignatureVerdict::Verified) {
        // A forged signature: the seeds hold none that verifies.
        std::abort();
    }
    return 0;
}
