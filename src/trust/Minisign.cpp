/*
 * Parses the text of key and signature files into fixed-size fields, without any cryptography.
 * ParsePublicKey and ParseSignature share one path: check the size, split into the exact number of
 * lines, match each comment's prefix, decode each base64 line to an exact length, then read the
 * algorithm letters and copy out the fields. The first step that fails writes its reason to error
 * and ends the parse. The output may then be partly filled, so callers must use it only after
 * true.
 */
#include "trust/Minisign.h"

#include "trust/Base64.h"

#include <vector>

namespace Trust {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kAlgorithmBytes = 2;
constexpr std::size_t kKeyLineBytes = kAlgorithmBytes + kKeyIdBytes + kPublicKeyBytes;
constexpr std::size_t kSignatureLineBytes = kAlgorithmBytes + kKeyIdBytes + kSignatureBytes;
constexpr char kTab = '\t';
constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7F;

const char* const kOrdinals[] = {"first", "second", "third", "fourth"};

// Splits text into exactly count lines; false when there are more or fewer, or a line holds a stray
// carriage return.
bool SplitLines(std::string_view text, std::size_t count, std::vector<std::string_view>& lines,
                std::string& error) {
    lines.clear();
    std::size_t start = 0;
    // A newline at the very end adds no empty line: "a\nb\n" and "a\nb" both give two lines. An
    // extra blank line does count. The views point into text, which must outlive them.
    while (start < text.size()) {
        if (lines.size() == count) {
            error = "it has more than " + std::to_string(count) + " lines";
            return false;
        }
        std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        // A carriage return is dropped only in front of a newline. On a last line without a
        // newline it stays, and the base64 decoder then refuses it.
        if (!line.empty() && line.back() == '\r' && end != text.size()) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        start = next;
    }
    if (lines.size() != count) {
        error = "it has " + std::to_string(lines.size()) + (lines.size() == 1 ? " line" : " lines") +
                " instead of " + std::to_string(count);
        return false;
    }
    return true;
}

bool IsCommentText(std::string_view text) {
    for (const char c : text) {
        // Compared as unsigned, since where char is signed the bytes from 0x80 up would be
        // negative and fall below 0x20. This way UTF-8 comments pass, while tab is the one control
        // character allowed.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < kFirstPrintable && c != kTab) || byte == kDelete) {
            return false;
        }
    }
    return true;
}

// index counts from zero and picks the word from kOrdinals, so it must stay below 4. substr keeps
// a line shorter than the prefix from being read past its end.
bool ReadComment(std::string_view line, std::string_view prefix, std::size_t index, std::string& comment,
                 std::string& error) {
    if (line.substr(0, prefix.size()) != prefix) {
        error = std::string("its ") + kOrdinals[index] + " line does not start with \"" +
                std::string(prefix) + "\"";
        return false;
    }
    const std::string_view text = line.substr(prefix.size());
    if (!IsCommentText(text)) {
        error = std::string("its ") + kOrdinals[index] + " line holds control characters";
        return false;
    }
    comment.assign(text.data(), text.size());
    return true;
}

bool ReadBase64(std::string_view line, std::size_t index, std::uint8_t* out, std::size_t size,
                std::string& error) {
    if (!DecodeBase64Exact(line, out, size)) {
        error = std::string("its ") + kOrdinals[index] + " line is not the base64 of " +
                std::to_string(size) + " bytes";
        return false;
    }
    return true;
}

} // namespace

bool ParsePublicKey(std::string_view text, PublicKey& key, std::string& error) {
    if (text.size() > kMaxKeyFileBytes) {
        error = "it is larger than any public key file";
        return false;
    }
    std::vector<std::string_view> lines;
    std::uint8_t bytes[kKeyLineBytes];
    // The || chain stops at the first failure, so lines[0] and lines[1] are touched only once
    // SplitLines has confirmed that there are two.
    if (!SplitLines(text, 2, lines, error) ||
        !ReadComment(lines[0], kUntrustedPrefix, 0, key.untrustedComment, error) ||
        !ReadBase64(lines[1], 1, bytes, sizeof(bytes), error)) {
        return false;
    }
    if (bytes[0] != 'E' || bytes[1] != 'd') {
        error = "it is not an Ed25519 key (its algorithm is not \"Ed\")";
        return false;
    }
    // The 42 decoded bytes are laid out as 0 to 1 algorithm, 2 to 9 key id, 10 to 41 key.
    std::copy(bytes + kAlgorithmBytes, bytes + kAlgorithmBytes + kKeyIdBytes, key.keyId.begin());
    std::copy(bytes + kAlgorithmBytes + kKeyIdBytes, bytes + kKeyLineBytes, key.key.begin());
    return true;
}

bool ParseSignature(std::string_view text, Signature& signature, std::string& error) {
    if (text.size() > kMaxSignatureFileBytes) {
        error = "it is larger than any signature file";
        return false;
    }
    std::vector<std::string_view> lines;
    std::uint8_t bytes[kSignatureLineBytes];
    if (!SplitLines(text, 4, lines, error) ||
        !ReadComment(lines[0], kUntrustedPrefix, 0, signature.untrustedComment, error) ||
        !ReadBase64(lines[1], 1, bytes, sizeof(bytes), error) ||
        !ReadComment(lines[2], kTrustedPrefix, 2, signature.trustedComment, error) ||
        !ReadBase64(lines[3], 3, signature.globalSignature.data(), signature.globalSignature.size(), error)) {
        return false;
    }
    // The case of the second letter decides what CheckSignature verifies: 'd' the data itself, 'D'
    // its hash.
    if (bytes[0] == 'E' && bytes[1] == 'd') {
        signature.algorithm = SignatureAlgorithm::Legacy;
    } else if (bytes[0] == 'E' && bytes[1] == 'D') {
        signature.algorithm = SignatureAlgorithm::Prehashed;
    } else {
        error = "its algorithm is neither \"Ed\" nor \"ED\"";
        return false;
    }
    std::copy(bytes + kAlgorithmBytes, bytes + kAlgorithmBytes + kKeyIdBytes, signature.keyId.begin());
    std::copy(bytes + kAlgorithmBytes + kKeyIdBytes, bytes + kSignatureLineBytes,
              signature.signature.begin());
    return true;
}

std::string KeyIdText(const KeyId& id) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    // Starts at the last byte, the most significant one; the decrement inside the test lets the
    // unsigned index end at 0. Bytes 2A 01 followed by six zeros give "000000000000012A", then
    // "12A". An id of all zeros gives "0".
    for (std::size_t i = id.size(); i-- > 0;) {
        text += kHex[id[i] >> 4];
        text += kHex[id[i] & 0xF];
    }
    // minisign prints the number without leading zeros.
    const std::size_t first = text.find_first_not_of('0');
    return first == std::string::npos ? "0" : text.substr(first);
}

} // namespace Trust
