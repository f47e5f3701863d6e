#include "trust/TrustedComment.h"

#include <algorithm>

namespace Trust {

namespace {

constexpr std::string_view kProductField = "product=";
constexpr std::string_view kVersionField = " version=";
constexpr std::string_view kBuildField = " build=";
constexpr std::size_t kMaxDigits = 5;
constexpr std::uint32_t kMaxNumber = 0xFFFF;

// Reads a number at the start of text, up to the next space or the end; false unless it is one.
bool ReadNumber(std::string_view& text, std::uint32_t& value) {
    const std::size_t end = std::min(text.find(' '), text.size());
    const std::string_view digits = text.substr(0, end);
    if (digits.empty() || digits.size() > kMaxDigits || (digits.size() > 1 && digits[0] == '0')) {
        return false;
    }
    value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    text.remove_prefix(end);
    return value <= kMaxNumber;
}

} // namespace

std::string TrustedCommentFor(std::uint16_t version, std::uint16_t build) {
    return std::string(kProductField) + kSignedProduct + std::string(kVersionField) +
           std::to_string(version) + std::string(kBuildField) + std::to_string(build);
}

bool ParseTrustedComment(std::string_view comment, SignedRelease& release) {
    if (comment.substr(0, kProductField.size()) != kProductField) {
        return false;
    }
    comment.remove_prefix(kProductField.size());
    // The product name has spaces of its own: the version field is the last " version=" in the text.
    const std::size_t version = comment.rfind(kVersionField);
    if (version == std::string_view::npos || version == 0) {
        return false;
    }
    release.product.assign(comment.data(), version);
    comment.remove_prefix(version + kVersionField.size());
    if (!ReadNumber(comment, release.version) || comment.substr(0, kBuildField.size()) != kBuildField) {
        return false;
    }
    comment.remove_prefix(kBuildField.size());
    return ReadNumber(comment, release.build) && comment.empty();
}

} // namespace Trust
