// minisign's key and signature files: strict base64, strict lines, and signatures that minisign itself
// made (fixtures, so that every system, Windows under Wine too, checks the same bytes).
#include "MinisignWriter.h"
#include "trust/Base64.h"
#include "trust/Minisign.h"
#include "trust/SignatureCheck.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Checks the base64 decoder, the two file parsers, the signature check and the printing of key ids
// against fixed inputs. Fixture reads the stored files from the directory named by KESTO_FIXTURES,
// or from tests/fixtures under the working directory when it is unset; a file that cannot be
// opened gives an empty text, which the parsers then refuse. The refusal tests damage one good
// file in a different way per case and look for the reason in the error text. The verification
// test alters the parsed signature, the data or the keys in memory and expects a particular
// verdict for each.
std::string Fixture(const std::string& name) {
    const char* root = std::getenv("KESTO_FIXTURES");
    std::ifstream in(std::string(root ? root : "tests/fixtures") + "/signature/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::uint8_t> Bytes(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The caller states the decoded size, and a text that decodes to any other size is refused, even
// if it is valid base64.
TEST(Base64Test, OnlyTheCanonicalSpellingOfTheExpectedLengthDecodes) {
    struct Case {
        const char* text;
        std::size_t size;
        bool ok;
    };
    // "TR==" would give the same byte as "TQ==", since R (010001) differs from Q (010000) only in
    // the 4 bits that padding discards. Such leftover bits must be zero, so that each value has
    // one spelling; "TWF=" fails for the same reason. "TW-u" and "TW_u" use the URL alphabet.
    const Case cases[] = {
        {"TWFu", 3, true},    {"TWE=", 2, true},      {"TQ==", 1, true},      {"", 0, true},
        {"TWFu", 2, false},   {"TWE=", 3, false},     {"TWE", 2, false},      {"TQ=", 1, false},
        {"TQ", 1, false},     {"TR==", 1, false},     {"TWF=", 2, false},     {"T WE=", 2, false},
        {"TWE=\n", 2, false}, {"TW-u", 3, false},     {"TW_u", 3, false},     {"TW=u", 3, false},
        {"=WFu", 3, false},   {"TWFuTWFu", 3, false}, {"TQ==TQ==", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::uint8_t out[8] = {};
        EXPECT_EQ(Trust::DecodeBase64Exact(c.text, out, c.size), c.ok);
    }
    std::uint8_t out[3] = {};
    ASSERT_TRUE(Trust::DecodeBase64Exact("TWFu", out, 3));
    EXPECT_EQ(std::string(out, out + 3), "Man");
}

// The id is checked from two sources: the bytes inside the key line, and the comment, which the
// parser returns without its "untrusted comment: " prefix.
TEST(MinisignTest, PublicKeyMadeByMinisignParsesWithTheKeyIdItPrints) {
    Trust::PublicKey key;
    std::string error;
    ASSERT_TRUE(Trust::ParsePublicKey(Fixture("signer.pub"), key, error)) << error;
    EXPECT_EQ(Trust::KeyIdText(key.keyId), "87250329B7FA378E");
    EXPECT_EQ(key.untrustedComment, "minisign public key 87250329B7FA378E");
}

TEST(MinisignTest, MalformedPublicKeysAreRefusedWithTheirReason) {
    const std::string good = Fixture("signer.pub");
    // comment keeps its line end, while base64 below loses the file's last one, so the cases can
    // be put together line by line.
    const std::string comment = good.substr(0, good.find('\n') + 1);
    const std::string base64 = good.substr(comment.size(), good.size() - comment.size() - 1);
    struct Case {
        const char* name;
        std::string text;
        const char* reason;
    };
    // The 42 bytes of a key take 56 characters: 52 decode to 39 bytes, and "AAAA" adds 3 for 45.
    // "RUQ" makes the first two bytes "ED" and keeps the length, so this case passes the size
    // check and reaches the one for the algorithm. The oversized text must be refused for its
    // size, before its base64 is judged.
    const Case cases[] = {
        {"empty", "", "0 lines instead of 2"},
        {"one line", comment, "it has 1 line instead of 2"},
        {"third line", good + "more\n", "more than 2 lines"},
        {"no comment prefix", "comment: x\n" + base64 + "\n", "first line does not start"},
        {"short key", comment + base64.substr(0, 52) + "\n", "not the base64 of 42 bytes"},
        {"long key", comment + base64 + "AAAA\n", "not the base64 of 42 bytes"},
        {"space in key", comment + " " + base64 + "\n", "not the base64"},
        {"another algorithm", comment + "RUQ" + base64.substr(3) + "\n", "not an Ed25519 key"},
        {"control character", "untrusted comment: a\x1b[2Jb\n" + base64 + "\n", "control characters"},
        {"too large", comment + std::string(Trust::kMaxKeyFileBytes, 'A') + "\n", "larger than any"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Trust::PublicKey key;
        std::string error;
        EXPECT_FALSE(Trust::ParsePublicKey(c.text, key, error));
        // Matching the reason shows that the intended check refused the text, and not another one
        // that happened to fail first.
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    Trust::PublicKey key;
    std::string error;
    // The comment loses its "\n" and gains "\r\n", and the key line ends with the text.
    EXPECT_TRUE(Trust::ParsePublicKey(comment.substr(0, comment.size() - 1) + "\r\n" + base64, key, error))
        << "CRLF line ends and a missing last line end are minisign's files on other systems: " << error;
}

TEST(MinisignTest, MalformedSignaturesAreRefusedWithTheirReason) {
    const std::string good = Fixture("signed.txt.minisig");
    std::vector<std::string> lines;
    std::istringstream stream(good);
    // getline drops the line end, so it is put back; joining the lines then gives a complete file
    // again.
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line + "\n");
    }
    ASSERT_EQ(lines.size(), 4u);
    const auto join = [](const std::vector<std::string>& parts) {
        std::string text;
        for (const std::string& part : parts) {
            text += part;
        }
        return text;
    };
    // Works on a copy, so each case has one wrong line and three good ones.
    const auto with = [&](std::size_t index, const std::string& line) {
        std::vector<std::string> copy = lines;
        copy[index] = line;
        return join(copy);
    };
    struct Case {
        const char* name;
        std::string text;
        const char* reason;
    };
    // The 74 bytes of the second line take 100 characters, so 90 are too few; dropping 4
    // characters from the fourth line leaves 61 of its 64 bytes. "RX" keeps the "E" but makes the
    // second byte start with the hex digit 7, which neither "d" (64) nor "D" (44) does. A lone
    // line end after the fourth line already counts as a fifth.
    const Case cases[] = {
        {"truncated", good.substr(0, good.size() / 2), "lines instead of 4"},
        {"garbage", "not a signature at all", "it has 1 line instead of 4"},
        {"fifth line", good + "\n", "more than 4 lines"},
        {"no untrusted prefix", with(0, "signature\n"), "first line does not start"},
        {"short signature", with(1, lines[1].substr(0, 90) + "\n"), "second line is not the base64 of 74"},
        {"no trusted prefix", with(2, "comment: x\n"),
         "third line does not start with \"trusted comment: \""},
        {"short global signature", with(3, lines[3].substr(4)), "fourth line is not the base64 of 64"},
        {"another algorithm", with(1, "RX" + lines[1].substr(2)), "neither \"Ed\" nor \"ED\""},
        {"control character in the trusted comment", with(2, "trusted comment: a\x07\n"),
         "control characters"},
        {"too large", good + std::string(Trust::kMaxSignatureFileBytes, 'A'), "larger than any"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Trust::Signature signature;
        std::string error;
        EXPECT_FALSE(Trust::ParseSignature(c.text, signature, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

// Both forms minisign writes, "ED" (its default) and "Ed" (-l), verify with the key it made; any change of
// file, signature, trusted comment or key is found.
TEST(MinisignTest, SignaturesMadeByMinisignVerifyAndEveryChangeIsFound) {
    Trust::PublicKey key;
    std::string error;
    ASSERT_TRUE(Trust::ParsePublicKey(Fixture("signer.pub"), key, error)) << error;
    const std::vector<std::uint8_t> data = Bytes(Fixture("signed.txt"));
    // The signer's key stands second, behind one with a random id, so the check has to pick it by
    // id and not just take the first.
    const std::vector<Trust::PublicKey> keys{TrustTest::MakeKeyPair().key, key};
    for (const char* name : {"signed.txt.minisig", "signed.txt.legacy.minisig"}) {
        SCOPED_TRACE(name);
        Trust::Signature signature;
        ASSERT_TRUE(Trust::ParseSignature(Fixture(name), signature, error)) << error;
        const Trust::SignatureCheckResult check =
            Trust::CheckSignature(data.data(), data.size(), signature, keys);
        EXPECT_EQ(check.verdict, Trust::SignatureVerdict::Verified);
        // The result points into the caller's vector, so keys must outlive any use of check.key.
        EXPECT_EQ(check.key, &keys[1]);

        std::vector<std::uint8_t> changed = data;
        changed.back() ^= 1;
        EXPECT_EQ(Trust::CheckSignature(changed.data(), changed.size(), signature, keys).verdict,
                  Trust::SignatureVerdict::DataChanged);
        changed = data;
        // An added zero byte must count as a change, just as an altered byte does.
        changed.push_back(0);
        EXPECT_EQ(Trust::CheckSignature(changed.data(), changed.size(), signature, keys).verdict,
                  Trust::SignatureVerdict::DataChanged);

        Trust::Signature tampered = signature;
        // The global signature covers these bytes too, so both signatures are now wrong. The
        // verdict shows that the one over the data is judged first.
        tampered.signature[10] ^= 0x20;
        EXPECT_EQ(Trust::CheckSignature(data.data(), data.size(), tampered, keys).verdict,
                  Trust::SignatureVerdict::DataChanged);
        tampered = signature;
        // Even a space at the end counts: the comment is compared as it stands, without trimming.
        tampered.trustedComment += " ";
        EXPECT_EQ(Trust::CheckSignature(data.data(), data.size(), tampered, keys).verdict,
                  Trust::SignatureVerdict::CommentChanged);
        tampered = signature;
        tampered.globalSignature[0] ^= 1;
        EXPECT_EQ(Trust::CheckSignature(data.data(), data.size(), tampered, keys).verdict,
                  Trust::SignatureVerdict::CommentChanged);
        tampered = signature;
        // The signature bytes stay, but are now checked against the hash instead of the data, or
        // the other way round, so they no longer fit.
        tampered.algorithm = tampered.algorithm == Trust::SignatureAlgorithm::Legacy
                                 ? Trust::SignatureAlgorithm::Prehashed
                                 : Trust::SignatureAlgorithm::Legacy;
        EXPECT_EQ(Trust::CheckSignature(data.data(), data.size(), tampered, keys).verdict,
                  Trust::SignatureVerdict::DataChanged);

        // No key has the signature's id, which is a different verdict from a signature that fails
        // under a key that was found.
        EXPECT_EQ(Trust::CheckSignature(data.data(), data.size(), signature, {keys[0]}).verdict,
                  Trust::SignatureVerdict::UnknownKey);
        // Another key under the signer's id: the id only finds the key, it proves nothing.
        Trust::PublicKey impostor = keys[0];
        // The lookup now succeeds and the signature fails under the wrong key, so the verdict is
        // DataChanged and not UnknownKey.
        impostor.keyId = key.keyId;
        EXPECT_EQ(Trust::CheckSignature(data.data(), data.size(), signature, {impostor}).verdict,
                  Trust::SignatureVerdict::DataChanged);
    }
}

TEST(MinisignTest, KeyIdIsPrintedAsMinisignPrintsIt) {
    // The id is stored with its lowest byte first, so the last byte, 0x5a, is printed first.
    EXPECT_EQ(Trust::KeyIdText({0x12, 0x3d, 0xd5, 0x7f, 0xeb, 0x88, 0xba, 0x5a}), "5ABA88EB7FD53D12");
    // As minisign 0.11 printed "minisign public key 2BC5C81E8A8A8FE" for this one.
    EXPECT_EQ(Trust::KeyIdText({0xfe, 0xa8, 0xa8, 0xe8, 0x81, 0x5c, 0xbc, 0x02}), "2BC5C81E8A8A8FE");
    // Leading zeros are dropped, down to a single digit: seven zero bytes and the 0 of 0x0a vanish
    // here, while an id of zeros still prints one "0".
    EXPECT_EQ(Trust::KeyIdText({0x0a, 0, 0, 0, 0, 0, 0, 0}), "A");
    EXPECT_EQ(Trust::KeyIdText({}), "0");
}

} // namespace
