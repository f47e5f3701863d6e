// Round trips with Debian's minisign program: keys and signatures it makes now are accepted, and the
// signatures the other tests write are ones it accepts. Skipped, saying so, where it is not installed
// (scripts/setup installs it).
#include "MinisignWriter.h"
#include "trust/Minisign.h"
#include "trust/SignatureCheck.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

// Runs the installed minisign as a child process and compares its view of keys and signatures with
// that of the Trust parser and checker. For each test the fixture makes a new directory with
// 100000 bytes of data and a key pair from minisign itself, and removes it afterwards. One test
// lets minisign sign and Trust verify; the other lets TrustTest sign and minisign verify. The two
// sides meet through files in that directory, so each file must be closed before the program that
// reads it starts.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Runs a program found on PATH with its output discarded; its exit status, or -1.
int RunProgram(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        // The pointers borrow from the strings in arguments, which must stay unchanged until the
        // program has started.
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With /dev/null as its input, a program that asks a question meets end of file instead of
    // blocking the test run.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The start result must be tested first: after a failed start pid names no child, and waitpid
    // with 0 would wait for any child in the process group. A child ended by a signal has no exit
    // status, so it gives -1 as well.
    if (started != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class MinisignRoundTripTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Only -1 skips; any exit status shows that the program ran. A skip leaves m_root empty,
        // which TearDown checks.
        if (RunProgram({"minisign", "-v"}) < 0) {
            GTEST_SKIP() << "minisign is not installed (scripts/setup installs it): the round trips with it "
                            "are not run";
        }
        m_root = fs::temp_directory_path() / ("vk-minisign-" + std::to_string(std::random_device()()));
        // create_directory returns false for a directory that already exists, so a name clash
        // stops the test instead of mixing the files of two runs.
        ASSERT_TRUE(fs::create_directory(m_root));
        // The fixed seed gives the same data in every run, so a failure can be repeated.
        std::mt19937 random(3);
        for (int i = 0; i < 100000; ++i) {
            m_data.push_back(static_cast<std::uint8_t>(random()));
        }
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before minisign reads it.
        std::ofstream(m_root / "os.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(m_data.data()), static_cast<std::streamsize>(m_data.size()));
        // -W makes a key without a password, so that signing with it later needs no prompt.
        ASSERT_EQ(RunProgram({"minisign", "-G", "-W", "-p", Path("dev.pub"), "-s", Path("dev.key")}), 0);
    }
    void TearDown() override {
        std::error_code ignored;
        // GoogleTest calls TearDown after a skipped SetUp too, when there is no directory to
        // remove.
        if (!m_root.empty()) {
            fs::remove_all(m_root, ignored);
        }
    }

    std::string Path(const std::string& name) const { return (m_root / name).string(); }

    fs::path m_root;
    std::vector<std::uint8_t> m_data;
};

TEST_F(MinisignRoundTripTest, KeysAndSignaturesMadeByMinisignVerify) {
    Trust::PublicKey key;
    std::string error;
    ASSERT_TRUE(Trust::ParsePublicKey(Read(m_root / "dev.pub"), key, error)) << error;
    const std::string comment = "product=Velmar Kesto 4 version=144 build=2808";
    struct Form {
        const char* name;
        std::vector<std::string> extra;
        Trust::SignatureAlgorithm algorithm;
    };
    // Without an extra option minisign signs a hash of the file; -l makes it sign the file's bytes
    // themselves.
    const Form forms[] = {{"prehashed", {}, Trust::SignatureAlgorithm::Prehashed},
                          {"legacy", {"-l"}, Trust::SignatureAlgorithm::Legacy}};
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        std::vector<std::string> sign{
            "minisign", "-S",           "-s", Path("dev.key"),
            "-m",       Path("os.bin"), "-x", Path(std::string(form.name) + ".minisig"),
            "-t",       comment};
        sign.insert(sign.end(), form.extra.begin(), form.extra.end());
        ASSERT_EQ(RunProgram(sign), 0);
        Trust::Signature signature;
        ASSERT_TRUE(
            Trust::ParseSignature(Read(m_root / (std::string(form.name) + ".minisig")), signature, error))
            << error;
        EXPECT_EQ(signature.algorithm, form.algorithm);
        EXPECT_EQ(signature.trustedComment, comment);
        EXPECT_EQ(Trust::CheckSignature(m_data.data(), m_data.size(), signature, {key}).verdict,
                  Trust::SignatureVerdict::Verified);
        std::vector<std::uint8_t> changed = m_data;
        // One bit flips and the size stays the same, so only the signature over the contents can
        // reveal the change.
        changed[50000] ^= 0x80;
        EXPECT_EQ(Trust::CheckSignature(changed.data(), changed.size(), signature, {key}).verdict,
                  Trust::SignatureVerdict::DataChanged);
    }
}

// The other tests sign with their own writer of minisign's format; minisign accepts what it writes, and
// refuses it once the trusted comment is changed.
TEST_F(MinisignRoundTripTest, MinisignAcceptsTheTestWriter_sSignatures) {
    const TrustTest::KeyPair pair = TrustTest::MakeKeyPair();
    std::ofstream(m_root / "test.pub", std::ios::binary) << TrustTest::PublicKeyText(pair.key);
    for (const bool prehashed : {true, false}) {
        SCOPED_TRACE(prehashed ? "prehashed" : "legacy");
        std::string signature =
            TrustTest::SignatureText(pair, m_data, "product=Velmar Kesto 4 version=1 build=2", prehashed);
        std::ofstream(m_root / "test.minisig", std::ios::binary) << signature;
        EXPECT_EQ(RunProgram({"minisign", "-V", "-q", "-p", Path("test.pub"), "-m", Path("os.bin"), "-x",
                              Path("test.minisig")}),
                  0);
        // Both texts have 7 characters and only the trusted comment changes. The signature over
        // the data still holds, so the refusal must come from the global signature, which covers
        // the comment.
        signature.replace(signature.find("build=2"), 7, "build=3");
        std::ofstream(m_root / "test.minisig", std::ios::binary) << signature;
        EXPECT_NE(RunProgram({"minisign", "-V", "-q", "-p", Path("test.pub"), "-m", Path("os.bin"), "-x",
                              Path("test.minisig")}),
                  0);
    }
}

} // namespace
