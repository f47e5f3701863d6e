#pragma once
// The trusted comment the maker's signer writes for an OS container:
//   product=Velmar Kesto 4 version=<n> build=<n>
// with the numbers of image 0's header (version × 100, as the header holds it). It binds a signature to
// one product, version and build, so that a signature cannot be moved to another container.
#include <cstdint>
#include <string>
#include <string_view>

namespace Trust {

constexpr const char* kSignedProduct = "Velmar Kesto 4";

struct SignedRelease {
    std::string product;
    std::uint32_t version = 0;
    std::uint32_t build = 0;
};

// The comment for a container of this version and build.
std::string TrustedCommentFor(std::uint16_t version, std::uint16_t build);

// Reads a comment of exactly that form (any product name; numbers of one to five decimal digits, no
// leading zero, at most 65535). False when the comment has another form.
bool ParseTrustedComment(std::string_view comment, SignedRelease& release);

} // namespace Trust
