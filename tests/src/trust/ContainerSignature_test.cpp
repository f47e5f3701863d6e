// The signature checks of a container from outside the program, each refusal with its state and text;
// the trusted comment's form; the compiled-in keys; the SHA-256 of the log.
#include "MinisignWriter.h"
#include "trust/ContainerSignature.h"
#include "trust/Sha256.h"
#include "trust/TrustedComment.h"
#include "trust/TrustedKeys.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::uint16_t kVersion = 144;
constexpr std::uint16_t kBuild = 2808;

class ContainerSignatureTest : public ::testing::Test {
protected:
    // Two key pairs are made, but Check trusts only the first. The second signs the case of an
    // unknown key.
    ContainerSignatureTest() : m_signer(TrustTest::MakeKeyPair()), m_other(TrustTest::MakeKeyPair()) {
        // The fixed seed gives the same 4096 bytes on every run; the cast keeps the low 8 bits of
        // each number.
        std::mt19937 random(7);
        for (int i = 0; i < 4096; ++i) {
            m_data.push_back(static_cast<std::uint8_t>(random()));
        }
    }

    // Builds the result of a successful read without touching the disk. Tests for other outcomes
    // start from it or fill in a SignatureFile themselves.
    Trust::SignatureFile File(const std::string& text) const {
        Trust::SignatureFile file;
        file.name = "os.bin.minisig";
        file.found = true;
        file.text = text;
        return file;
    }

    Trust::ContainerTrustReport Check(const Trust::SignatureFile& file, std::uint16_t version = kVersion,
                                      std::uint16_t build = kBuild) const {
        // The container is always the unchanged m_data, and the list of trusted keys holds the
        // signer's key alone. A refusal must therefore come from the signature file or from the
        // version and build passed in.
        return Trust::CheckContainerSignature(m_data.data(), m_data.size(), version, build, "os.bin", file,
                                              {m_signer.key});
    }

    TrustTest::KeyPair m_signer;
    TrustTest::KeyPair m_other;
    std::vector<std::uint8_t> m_data;
};

TEST_F(ContainerSignatureTest, SignatureByTheTrustedKeyForThisReleaseIsVerified) {
    // minisign knows two kinds of signature, one over a BLAKE2b hash of the data and an older one
    // over the data itself. Both have to be accepted with the same report.
    for (const bool prehashed : {true, false}) {
        const Trust::ContainerTrustReport report = Check(File(TrustTest::SignatureText(
            m_signer, m_data, Trust::TrustedCommentFor(kVersion, kBuild), prehashed)));
        EXPECT_EQ(report.state, Trust::ContainerTrust::Verified) << report.text;
        EXPECT_EQ(report.keyId, Trust::KeyIdText(m_signer.key.keyId));
        EXPECT_EQ(report.trustedComment, "product=Velmar Kesto 4 version=144 build=2808");
        EXPECT_EQ(report.text, "");
    }
}

TEST_F(ContainerSignatureTest, EachRefusalHasItsStateAndText) {
    const std::string comment = Trust::TrustedCommentFor(kVersion, kBuild);
    const std::string good = TrustTest::SignatureText(m_signer, m_data, comment);
    std::vector<std::uint8_t> changed = m_data;
    // Flipping one bit of one byte is enough. This altered copy is what gets signed, while Check
    // is given the original, so the signature doesn't fit the data.
    changed[100] ^= 4;
    // Here found keeps its default and only the name is set, because the refusal text quotes it.
    Trust::SignatureFile missing;
    missing.name = "os.bin.minisig";
    Trust::SignatureFile unreadable = File("");
    // found stays true: a file that exists but can't be read must be told apart from a missing
    // one.
    unreadable.readError = "it is not a regular file";
    std::string commentChanged = good;
    // The replacement has the same length, so the file keeps its form and the data signature still
    // fits. What fails is minisign's second signature, which covers the trusted comment.
    commentChanged.replace(commentChanged.find("build=2808"), 10, "build=2809");
    struct Case {
        const char* name;
        Trust::SignatureFile file;
        Trust::ContainerTrust state;
        std::string text;
    };
    // The key ids are taken from the pairs made for this run, so the expected texts can't hold
    // them as constants.
    const std::string unknownId = Trust::KeyIdText(m_other.key.keyId);
    const std::string signerId = Trust::KeyIdText(m_signer.key.keyId);
    // Each case breaks one thing, so its state shows which check refused it. Cutting the text to
    // 60 characters ends it in the second line, hence "2 lines instead of 4". In "another build"
    // both signatures are correct, and only the signed build 2809 differs from the container's
    // 2808.
    const Case cases[] = {
        {"missing", missing, Trust::ContainerTrust::Missing,
         "os.bin is not signed: os.bin.minisig does not exist; only a file signed by the instrument's maker "
         "is "
         "installed (--signature SIG names its signature)"},
        {"unreadable", unreadable, Trust::ContainerTrust::Unreadable,
         "cannot read the signature os.bin.minisig: it is not a regular file"},
        {"truncated", File(good.substr(0, 60)), Trust::ContainerTrust::Malformed,
         "os.bin.minisig is not a minisign signature (it has 2 lines instead of 4): get the file and its "
         "signature again from the instrument's maker"},
        {"another key", File(TrustTest::SignatureText(m_other, m_data, comment)),
         Trust::ContainerTrust::UnknownKey,
         "os.bin is signed by an unknown key " + unknownId +
             ": this file was not made by the instrument's maker"},
        {"changed container", File(TrustTest::SignatureText(m_signer, changed, comment)),
         Trust::ContainerTrust::DataChanged,
         "os.bin does not match its signature by key " + signerId +
             ": the file or its signature was changed after signing; get the file and its signature again "
             "from the "
             "instrument's maker"},
        {"changed trusted comment", File(commentChanged), Trust::ContainerTrust::CommentChanged,
         "the trusted comment of os.bin.minisig was changed after it was signed: get the file and its "
         "signature "
         "again from the instrument's maker"},
        {"another build",
         File(TrustTest::SignatureText(m_signer, m_data, Trust::TrustedCommentFor(kVersion, 2809))),
         Trust::ContainerTrust::OtherRelease,
         "os.bin.minisig was signed for \"product=Velmar Kesto 4 version=144 build=2809\", not for this "
         "container "
         "(product=Velmar Kesto 4 version=144 build=2808): the signature belongs to another file; get the "
         "file and "
         "its signature again from the instrument's maker"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Trust::ContainerTrustReport report = Check(c.file);
        EXPECT_EQ(report.state, c.state);
        EXPECT_EQ(report.text, c.text);
    }
}

TEST_F(ContainerSignatureTest, TrustedCommentMustNameThisProductVersionAndBuild) {
    // Every comment here is correctly signed by the trusted key, so its wording alone decides. The
    // match is exact: "0144" is refused although it equals 144 as a number, and so are a doubled
    // or trailing space, another order of the fields and a capital P.
    const std::pair<const char*, bool> cases[] = {
        {"product=Velmar Kesto 4 version=144 build=2808", true},
        {"product=Velmar Kesto 5 version=144 build=2808", false},
        {"product=Velmar Kesto 4 version=143 build=2808", false},
        {"product=Velmar Kesto 4 version=144 build=2807", false},
        {"product=Velmar Kesto 4 version=0144 build=2808", false},
        {"product=Velmar Kesto 4 version=144 build=2808 ", false},
        {"product=Velmar Kesto 4  version=144 build=2808", false},
        {"product=Velmar Kesto 4 build=2808 version=144", false},
        {"Product=Velmar Kesto 4 version=144 build=2808", false},
        {"product=Velmar Kesto 4 version=144", false},
        {"timestamp:1799029763\tfile:os.bin", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const Trust::ContainerTrustReport report =
            Check(File(TrustTest::SignatureText(m_signer, m_data, c.first)));
        // A comment that doesn't have the expected form at all, such as minisign's usual timestamp
        // text or an empty one, is refused with the same state as one for another build.
        EXPECT_EQ(report.state,
                  c.second ? Trust::ContainerTrust::Verified : Trust::ContainerTrust::OtherRelease);
    }
    Trust::SignedRelease release;
    // Versions are 16 bits wide. 65536 must be refused and not cut down to 0, while 65535, the
    // largest value, and build 0 are accepted.
    EXPECT_FALSE(Trust::ParseTrustedComment("product=X version=65536 build=1", release));
    ASSERT_TRUE(Trust::ParseTrustedComment("product=X version=65535 build=0", release));
    EXPECT_EQ(release.product, "X");
    EXPECT_EQ(release.version, 65535u);
    EXPECT_EQ(release.build, 0u);
}

TEST(SignatureFileTest, ReadsOnlyARegularFileOfASignature_sSize) {
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("vk-trust-" + std::to_string(std::random_device()()));
    // create_directory returns false for a folder that already exists, so the test stops here
    // before it could write into, or later remove, someone else's folder.
    ASSERT_TRUE(std::filesystem::create_directory(root));
    const std::string base = root.string();
    // The unnamed stream is closed at the end of the statement, so the content is on disk before
    // it is read below.
    std::ofstream(root / "small.minisig", std::ios::binary) << "abc";
    // One byte above the limit is the smallest size that must be refused.
    std::ofstream(root / "large.minisig", std::ios::binary)
        << std::string(Trust::kMaxSignatureFileBytes + 1, 'a');
    std::filesystem::create_directory(root / "folder.minisig");

    const Trust::SignatureFile small = Trust::ReadSignatureFile(base + "/small.minisig");
    EXPECT_TRUE(small.found);
    EXPECT_EQ(small.readError, "");
    EXPECT_EQ(small.text, "abc");
    const Trust::SignatureFile none = Trust::ReadSignatureFile(base + "/none.minisig");
    EXPECT_FALSE(none.found);
    // The name is filled in even when nothing was found, since the refusal for a missing signature
    // quotes it.
    EXPECT_EQ(none.name, base + "/none.minisig");
    const Trust::SignatureFile large = Trust::ReadSignatureFile(base + "/large.minisig");
    EXPECT_TRUE(large.found);
    EXPECT_NE(large.readError.find("larger than any signature"), std::string::npos);
    // An oversized file yields no text at all, so a cut-off part of it can't be taken for a
    // signature.
    EXPECT_EQ(large.text, "");
    EXPECT_EQ(Trust::ReadSignatureFile(base + "/folder.minisig").readError, "it is not a regular file");
    EXPECT_EQ(Trust::DefaultSignaturePath(base + "/os.bin"), base + "/os.bin.minisig");
    // The checks after the folder was made don't end the test when they fail, so this clean-up is
    // still reached.
    std::filesystem::remove_all(root);
}

TEST(TrustedKeysTest, EveryCompiledKeyFileParses) {
    // Without this check, a build with no key files would pass the comparison below as 0 equals 0.
    EXPECT_GE(Trust::CompiledKeyFileCount(), 1u);
    // Equal counts show that no compiled-in file was left out of the list of usable keys.
    EXPECT_EQ(Trust::CompiledKeys().size(), Trust::CompiledKeyFileCount());
}

TEST(Sha256Test, KnownDigests) {
    const std::string abc = "abc";
    // The digest of "abc" is the standard's own example, so it tests the algorithm independently
    // of this program.
    EXPECT_EQ(Trust::Sha256Hex(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A null pointer is allowed when the length is 0 and gives the digest of empty input.
    EXPECT_EQ(Trust::Sha256Hex(nullptr, 0),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

} // namespace
