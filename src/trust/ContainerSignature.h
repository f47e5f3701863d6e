#pragma once
// Whether an OS container from outside the program was signed by the maker for exactly this container:
// the signature file is read and parsed, names a trusted key, verifies over the container's bytes and
// over its trusted comment, and the trusted comment names this product and the container's own version
// and build. Each way of failing has its own state and a short text that says what to do.
#include "trust/Minisign.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Trust {

enum class ContainerTrust {
    // The container the program carries: trusted as part of the signed program.
    Carried = 0,
    Verified = 1,
    Missing = 2,
    Unreadable = 3,
    Malformed = 4,
    UnknownKey = 5,
    DataChanged = 6,
    CommentChanged = 7,
    // The trusted comment names another product, version or build, or has another form.
    OtherRelease = 8,
    NoCrypto = 9,
};

struct SignatureFile {
    std::string name;
    bool found = false;
    // When found but not read: why.
    std::string readError;
    std::string text;
};

// Reads at most kMaxSignatureFileBytes of a regular file; larger files are not read.
SignatureFile ReadSignatureFile(const std::string& path);

// The signature file the tool looks for beside a container: FILE.minisig.
std::string DefaultSignaturePath(const std::string& containerPath);

struct ContainerTrustReport {
    ContainerTrust state = ContainerTrust::Missing;
    // Once the signature has parsed: its key id (as minisign prints it) and trusted comment.
    std::string keyId;
    std::string trustedComment;
    // Empty when Verified; otherwise what is wrong and what to do, one line.
    std::string text;
};

// The carried container's report.
ContainerTrustReport CarriedContainer();

// containerName: what the texts call the container.
ContainerTrustReport CheckContainerSignature(const std::uint8_t* data, std::size_t size,
                                             std::uint16_t version, std::uint16_t build,
                                             const std::string& containerName, const SignatureFile& signature,
                                             const std::vector<PublicKey>& trustedKeys);

// A short name per state, for JSON.
const char* ContainerTrustName(ContainerTrust state);

} // namespace Trust
