/*
 * Decides whether a container's bytes were signed for that very release and reports the outcome as
 * a state and a text for the user. ReadSignatureFile keeps its failures as data in a
 * SignatureFile, so CheckContainerSignature itself opens no file. The check runs in stages, each
 * ending it on failure: the file exists, was read, parses, verifies through CheckSignature, and
 * last its trusted comment fits the version and build. That order matters, because the comment
 * means nothing until its own signature holds.
 */
#include "trust/ContainerSignature.h"

#include "platform/CatalogMark.h"
#include "trust/SignatureCheck.h"
#include "trust/TrustedComment.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace Trust {

namespace {

constexpr const char* kSignatureSuffix = ".minisig";

// Serves the refusals that come before a signature has parsed, so the report's key id and trusted
// comment stay empty.
ContainerTrustReport Refused(ContainerTrust state, std::string text) {
    ContainerTrustReport report;
    report.state = state;
    report.text = std::move(text);
    return report;
}

} // namespace

// The result has three forms: found is false; found is true with a reason in readError; or found
// is true with readError empty and the content in text. Callers must test them in that order,
// since an empty text alone does not tell a failure from an empty file.
SignatureFile ReadSignatureFile(const std::string& path) {
    SignatureFile file;
    file.name = path;
    std::error_code error;
    const std::filesystem::path where = std::filesystem::u8path(path);
    // This overload reports through error instead of throwing. A missing file can set error too,
    // so not_found is tested first; otherwise it would be reported as unreadable rather than
    // missing.
    const std::filesystem::file_status status = std::filesystem::status(where, error);
    if (status.type() == std::filesystem::file_type::not_found) {
        return file;
    }
    file.found = true;
    if (error) {
        file.readError = error.message();
        return file;
    }
    // Directories, pipes and devices stop here, before the open, which could block on a pipe.
    // status follows symbolic links, so a link to a regular file is accepted.
    if (status.type() != std::filesystem::file_type::regular) {
        file.readError = VK_CATALOG_TEXT("it is not a regular file");
        return file;
    }
    std::ifstream in(where, std::ios::binary);
    if (!in) {
        file.readError = std::strerror(errno);
        return file;
    }
    // One byte more than the largest signature tells a file that is too large from one that fits.
    std::string text(kMaxSignatureFileBytes + 1, '\0');
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets the end and fail bits on a normal read, so only bad()
    // counts as an error and gcount gives the real length.
    if (in.bad()) {
        file.readError = VK_CATALOG_TEXT("it could not be read");
        return file;
    }
    const auto got = static_cast<std::size_t>(in.gcount());
    // The buffer holds 16385 bytes: a file of exactly 16384 passes, while a count of 16385 shows
    // there is at least one byte too many.
    if (got > kMaxSignatureFileBytes) {
        file.readError =
            Catalog::Filled(VK_CATALOG_TEXT("it is larger than any signature (%s bytes at most)"),
                            {std::to_string(kMaxSignatureFileBytes)});
        return file;
    }
    text.resize(got);
    file.text = std::move(text);
    return file;
}

std::string DefaultSignaturePath(const std::string& containerPath) {
    return containerPath + kSignatureSuffix;
}

// No signature is looked at for this state, so key id, trusted comment and text are all empty.
ContainerTrustReport CarriedContainer() {
    ContainerTrustReport report;
    report.state = ContainerTrust::Carried;
    return report;
}

// Puts the first failing stage into the report. version and build are the caller's values for this
// container and are compared with the signed comment; they are not read from data here.
// containerName is used in the texts alone.
ContainerTrustReport CheckContainerSignature(const std::uint8_t* data, std::size_t size,
                                             std::uint16_t version, std::uint16_t build,
                                             const std::string& containerName,
                                             const SignatureFile& signatureFile,
                                             const std::vector<PublicKey>& trustedKeys) {
    if (!signatureFile.found) {
        return Refused(
            ContainerTrust::Missing,
            // TRANSLATORS: %1$s is the container file, %2$s the signature file it lacks.
            Catalog::Filled(VK_CATALOG_TEXT("%1$s is not signed: %2$s does not exist; only a file signed "
                                            "by the instrument's maker is installed (--signature SIG "
                                            "names its signature)"),
                            {containerName, signatureFile.name}));
    }
    if (!signatureFile.readError.empty()) {
        return Refused(ContainerTrust::Unreadable,
                       Catalog::Filled(VK_CATALOG_TEXT("cannot read the signature %1$s: %2$s"),
                                       {signatureFile.name, signatureFile.readError}));
    }
    Signature signature;
    std::string error;
    // On failure error holds a short phrase such as "it has 3 lines instead of 4", which is put in
    // brackets inside the message.
    if (!ParseSignature(signatureFile.text, signature, error)) {
        return Refused(
            ContainerTrust::Malformed,
            // TRANSLATORS: %1$s is the signature file, %2$s what is wrong with it.
            Catalog::Filled(VK_CATALOG_TEXT("%1$s is not a minisign signature (%2$s): get the file and "
                                            "its signature again from the instrument's maker"),
                            {signatureFile.name, error}));
    }
    const std::string keyId = KeyIdText(signature.keyId);
    const SignatureCheckResult check = CheckSignature(data, size, signature, trustedKeys);
    ContainerTrustReport report;
    // Set before the verdict is looked at, so each report from here on names the key id, even for
    // an unknown key.
    report.keyId = keyId;
    // Verified is the one verdict that leaves the switch and goes on to the release check; the
    // others return their own report.
    switch (check.verdict) {
    case SignatureVerdict::NoCrypto:
        report.state = ContainerTrust::NoCrypto;
        report.text =
            VK_CATALOG_TEXT("the signature cannot be checked: the cryptography library did not start");
        return report;
    case SignatureVerdict::UnknownKey:
        report.state = ContainerTrust::UnknownKey;
        report.text =
            // TRANSLATORS: %1$s is the container file, %2$s the key's id.
            Catalog::Filled(VK_CATALOG_TEXT("%1$s is signed by an unknown key %2$s: this file was not "
                                            "made by the instrument's maker"),
                            {containerName, keyId});
        return report;
    case SignatureVerdict::DataChanged:
        report.state = ContainerTrust::DataChanged;
        report.text =
            Catalog::Filled(VK_CATALOG_TEXT("%1$s does not match its signature by key %2$s: the file or "
                                            "its signature was changed after signing; get the file and "
                                            "its signature again from the instrument's maker"),
                            {containerName, keyId});
        return report;
    case SignatureVerdict::CommentChanged:
        report.state = ContainerTrust::CommentChanged;
        report.text =
            Catalog::Filled(VK_CATALOG_TEXT("the trusted comment of %s was changed after it was signed: "
                                            "get the file and its signature again from the "
                                            "instrument's maker"),
                            {signatureFile.name});
        return report;
    case SignatureVerdict::Verified:
        break;
    }
    // From here on the comment is the maker's own.
    report.trustedComment = signature.trustedComment;
    SignedRelease release;
    // Used for the message alone. The decision below compares the parsed fields, not the two
    // strings.
    const std::string expected = TrustedCommentFor(version, build);
    // The parse must come first: when it fails, release may be partly filled and the fields are
    // not consulted. A genuine signature over "version=2 build=7" is still refused for a container
    // given as version 2, build 8.
    if (!ParseTrustedComment(signature.trustedComment, release) || release.product != kSignedProduct ||
        release.version != version || release.build != build) {
        report.state = ContainerTrust::OtherRelease;
        report.text =
            // TRANSLATORS: %1$s is the signature file, %2$s the release it was signed for, %3$s this one's.
            Catalog::Filled(VK_CATALOG_TEXT("%1$s was signed for \"%2$s\", not for this container (%3$s): "
                                            "the signature belongs to another file; get the file and "
                                            "its signature again from the instrument's maker"),
                            {signatureFile.name, signature.trustedComment, expected});
        return report;
    }
    report.state = ContainerTrust::Verified;
    return report;
}

// The names are output for JSON, so changing one changes what readers of that output see;
// DataChanged is spelled "file-changed". The final return covers a value outside the enumerators.
const char* ContainerTrustName(ContainerTrust state) {
    switch (state) {
    case ContainerTrust::Carried:
        return "carried";
    case ContainerTrust::Verified:
        return "verified";
    case ContainerTrust::Missing:
        return "missing";
    case ContainerTrust::Unreadable:
        return "unreadable";
    case ContainerTrust::Malformed:
        return "malformed";
    case ContainerTrust::UnknownKey:
        return "unknown-key";
    case ContainerTrust::DataChanged:
        return "file-changed";
    case ContainerTrust::CommentChanged:
        return "comment-changed";
    case ContainerTrust::OtherRelease:
        return "other-release";
    case ContainerTrust::NoCrypto:
        return "no-crypto";
    }
    return "unknown";
}

} // namespace Trust
