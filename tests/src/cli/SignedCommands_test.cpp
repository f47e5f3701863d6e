// Containers from outside the program on the demo's command line, in a scratch build whose only trusted
// key was made by minisign -G for this test run (make-signed-demo): what the key signed is installed and
// logged with its SHA-256 and key id; every refusal has its text and status and comes before the
// instrument is even opened.
#include "ScratchFolder.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Drives real programs as child processes and judges them by exit status and by the text on their
// two output streams. A test places a container and its signature in the fixture's scratch folder,
// then starts the demo, minisign or the signing script through one helper, which hands back status
// and both texts. Each run overwrites the same two capture files, so runs within a test go one
// after another and results are kept as copies. The demo runs of a test also share one state
// folder, which lets a later history call see an earlier update. Without the prepared key and
// build, the tests are skipped.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// The tests use four things from this folder: the marker "ready", the key pair dev.key and
// dev.pub, and the demo's own build tree.
const fs::path kScratch = VK_SIGNED_DEMO_DIR;
const std::string kMkcontainer = VK_MKCONTAINER;
const std::string kCarried = VK_OS_CONTAINER;
const std::string kOlderDesc = VK_OLDER_DESC;
const std::string kSignContainer = VK_SIGN_CONTAINER;
const std::string kMainBuild = VK_MAIN_BUILD_DIR;

// Bounds a child that hangs. With the 10 ms poll below, a run is looked at up to about 6000 times
// before it is killed.
constexpr std::chrono::seconds kRunLimit{60};
constexpr std::chrono::milliseconds kPoll{10};
// Where image 0 starts in the carried container, and its header's reserved byte: a change there keeps
// every checksum right.
constexpr std::size_t kReservedHeaderByte = 0x20 + 3;

// A status of -1 means that the program did not start or did not exit by itself. No exit status is
// negative, so it cannot be mistaken for one that a test expects.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

class SignedCommandsTest : public CScratchFolderTest {
protected:
    // The base class goes first, since the helpers write below root_. A skip returns from here
    // with m_demo and m_keyId still empty, and GoogleTest then does not run the test's body.
    void SetUp() override {
        CScratchFolderTest::SetUp();
        if (!fs::exists(kScratch / "ready")) {
            GTEST_SKIP()
                << "no signed demo in " << kScratch.string()
                << ": minisign is not installed (scripts/setup installs it), so there is no key to sign with";
        }
        m_demo = (kScratch / "build" / "src" / "velmar-kesto4-update-demo").string();
        m_keyId = KeyIdOf(kScratch / "dev.pub");
    }

    // Runs a program to its end (bounded) without a display, standard input from /dev/null, with extra
    // variables in its environment, in folder (empty: this one).
    Outcome RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                       const std::vector<std::string>& extraEnvironment = {}, const fs::path& folder = {}) {
        // Owns the argument texts, the program's own name first as argv[0]. argv points into these
        // strings, so the vector must be complete before the pointers are taken and must outlive
        // the spawn call.
        std::vector<std::string> texts{program};
        texts.insert(texts.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& text : texts) {
            argv.push_back(text.data());
        }
        // posix_spawn gets no count: the null pointer ends the list, here and in envp.
        argv.push_back(nullptr);
        // The extra variables go ahead of the inherited ones, which are not searched for the same
        // name. When both are present, glibc's getenv scans from the front and finds the extra
        // one.
        std::vector<std::string> environment = extraEnvironment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            // rfind with position 0 is a "starts with" test. "DISPLAY=" therefore does not match
            // WAYLAND_DISPLAY, which needs a test of its own.
            if (text.rfind("DISPLAY=", 0) != 0 && text.rfind("WAYLAND_DISPLAY=", 0) != 0) {
                environment.push_back(text);
            }
        }
        std::vector<char*> envp;
        for (std::string& text : environment) {
            envp.push_back(text.data());
        }
        envp.push_back(nullptr);
        // Files rather than pipes: a child with much output cannot block on a full pipe while this
        // process only polls for its end.
        const fs::path out = root_ / "out";
        const fs::path err = root_ / "err";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // O_TRUNC matters because the previous run left its text in the same file; a shorter
        // output would otherwise keep the old tail.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (!folder.empty()) {
            // File actions run in the order they were added, so the change of folder comes after
            // the three opens. It lets a test pass a file name relative to folder.
            posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        }
        pid_t pid = 0;
        // posix_spawn does not search PATH, so program has to be a path, as in
        // "/usr/bin/minisign". It returns an error number, with 0 for success.
        const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        Outcome outcome;
        // ADD_FAILURE is used because the ASSERT macros return without a value and so do not
        // compile in a function that returns an Outcome. The caller goes on with status -1.
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << program;
            return outcome;
        }
        int status = 0;
        // The steady clock keeps the limit independent of changes to the system time.
        const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
        // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has ended,
        // which also reaps it.
        while (waitpid(pid, &status, WNOHANG) != pid) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ADD_FAILURE() << program << " still running after " << kRunLimit.count() << " s";
                // After the kill, a blocking waitpid collects the child so that no zombie stays
                // behind. The status then tells of a signal, so the outcome becomes -1.
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(kPoll);
        }
        // WEXITSTATUS has a meaning only after a normal exit, hence the WIFEXITED test before it.
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        outcome.out = Read(out);
        outcome.err = Read(err);
        return outcome;
    }

    // The demo keeps its history in the test's own folder.
    Outcome Demo(const std::vector<std::string>& arguments) {
        // The state folder is the same for every call within a test, so updates add up in one
        // history there.
        return RunProgram(m_demo, arguments, {"XDG_STATE_HOME=" + (root_ / "state").string()});
    }

    // minisign's own signature of file with this trusted comment, by key (default: the trusted one).
    void Sign(const fs::path& file, const std::string& comment, const fs::path& signature,
              bool legacy = false, const fs::path& key = kScratch / "dev.key") {
        std::vector<std::string> arguments{
            "-S", "-s", key.string(), "-m", file.string(), "-x", signature.string(), "-t", comment};
        if (legacy) {
            arguments.push_back("-l");
        }
        // A failed ASSERT leaves only this helper, not the test that called it: the test is marked
        // as failed but carries on without a good signature.
        ASSERT_EQ(RunProgram("/usr/bin/minisign", arguments).status, 0);
    }

    // A copy of the carried container in a folder of its own.
    fs::path Copy(const std::string& folder, const std::string& from = kCarried) {
        // copy_file throws when the target exists, so a folder name can be used only once per
        // test. The table of refusals numbers its folders for this reason.
        fs::create_directories(root_ / folder);
        const fs::path path = root_ / folder / "os.bin";
        fs::copy_file(from, path);
        return path;
    }

    // scripts/sign-container with the trusted key, checking with this build's mkcontainer.
    static std::vector<std::string> SignerEnvironment() {
        // The signing script gets its key and its build folder through these two variables, not as
        // arguments.
        return {"VK_CONTAINER_KEY=" + (kScratch / "dev.key").string(), "VK_BUILD_DIR=" + kMainBuild};
    }

    // Takes the last word of the file's first line: "untrusted comment: minisign public key
    // 0123456789ABCDEF" gives "0123456789ABCDEF". The base64 key on the second line is not looked
    // at.
    static std::string KeyIdOf(const fs::path& publicKey) {
        const std::string text = Read(publicKey);
        const std::string comment = text.substr(0, text.find('\n'));
        return comment.substr(comment.rfind(' ') + 1);
    }

    static void Write(const fs::path& file, const std::string& bytes) {
        // The stream is a temporary, destroyed at the end of this statement, so the bytes are
        // flushed and the file closed before the next program reads it.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    }

    // Nothing of an update reached the instrument: it was never even opened.
    static void ExpectInstrumentUntouched(const Outcome& outcome) {
        // These texts have to follow the program's wording, because a search for absence also
        // succeeds for a text that is no longer printed anywhere. Both streams are searched.
        for (const char* text : {"port connected", "Rebooting", "Freeing space"}) {
            EXPECT_EQ(outcome.err.find(text), std::string::npos) << text << "\n" << outcome.err;
            EXPECT_EQ(outcome.out.find(text), std::string::npos) << text << "\n" << outcome.out;
        }
    }

    std::string m_demo;
    // Read from the public key file, so the key id in the demo's output is compared with a value
    // the demo did not supply.
    std::string m_keyId;
};

// Has to agree with the carried container, whose product, version and build it states; version 144
// is shown as v1.44 in the outputs. The signing script must arrive at this same text by itself.
const std::string kComment = "product=Velmar Kesto 4 version=144 build=2808";

// Runs one signed file through signing, check, update and history in that order, since each step
// uses what the one before left. The legacy signature and the carried container follow as separate
// updates.
TEST_F(SignedCommandsTest, SignedByTheTrustedKeyIsInstalledAndLoggedWithItsHashAndSigner) {
    const fs::path file = Copy("script");
    // A name relative to the folder the maker works in.
    const Outcome signing = RunProgram(kSignContainer, {"os.bin"}, SignerEnvironment(), file.parent_path());
    ASSERT_EQ(signing.status, 0) << signing.out << signing.err;
    // The line breaks on both sides pin the whole line. The leading one also keeps the search from
    // matching inside "untrusted comment: ", and the trailing one rejects anything added after the
    // build.
    EXPECT_NE(Read(file.string() + ".minisig").find("\ntrusted comment: " + kComment + "\n"),
              std::string::npos);

    const Outcome check = Demo({"check", file.string()});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find("signature: " + file.string() + ".minisig, key " + m_keyId +
                             ", trusted comment \"" + kComment + "\"\n  verdict: signed by a trusted key"),
              std::string::npos)
        << check.out;

    const Outcome json = Demo({"check", file.string(), "--json"});
    EXPECT_EQ(json.status, 0);
    // The closing braces and the line break belong to the expected text: the signature object must
    // come last in the output line.
    EXPECT_NE(json.out.find(
                  "\"signature\":{\"trusted\":true,\"verdict\":\"verified\",\"carried\":false,\"file\":\"" +
                  file.string() + ".minisig\",\"key_id\":\"" + m_keyId + "\",\"trusted_comment\":\"" +
                  kComment + "\"}}\n"),
              std::string::npos)
        << json.out;

    // --yes is needed because standard input is /dev/null and nobody could answer a question.
    // --verbose brings the log line to standard error, where the hash and the signer are looked
    // for.
    const Outcome update = Demo({"update", "--instant", "--yes", "--verbose", "--container", file.string()});
    ASSERT_EQ(update.status, 0) << update.out << update.err;
    EXPECT_NE(update.out.find("verified: K4D00001 v1.43, build 12 -> v1.44 in"), std::string::npos);
    // Computes the hash independently of the demo. sha256sum prints 64 hexadecimal digits and then
    // the file's name, so substr(0, 64) is the hash alone.
    const Outcome hash = RunProgram("/usr/bin/sha256sum", {file.string()});
    ASSERT_EQ(hash.status, 0);
    EXPECT_NE(update.err.find("update: K4D00001 v1.43, build 12 -> v1.44: verified; " + file.string() +
                              ", SHA-256 " + hash.out.substr(0, 64) + ", signed by key " + m_keyId + "\n"),
              std::string::npos)
        << update.err;
    // The history names the file and its signer.
    const Outcome history = Demo({"history", "--json"});
    EXPECT_NE(history.out.find("\"sha256\":\"" + hash.out.substr(0, 64) +
                               "\",\"source\":\"file\",\"file\":\"" + file.string() + "\",\"signer\":\"" +
                               m_keyId + "\",\"result\":\"verified\""),
              std::string::npos)
        << history.out;

    // The legacy form, and a signature kept elsewhere.
    const fs::path legacy = Copy("legacy");
    // The signature is not beside the container under the .minisig name, so the update below has
    // to name it with --signature.
    Sign(legacy, kComment, root_ / "legacy" / "elsewhere.sig", true);
    const Outcome fromLegacy = Demo({"update", "--instant", "--yes", "--container", legacy.string(),
                                     "--signature", (root_ / "legacy" / "elsewhere.sig").string()});
    EXPECT_EQ(fromLegacy.status, 0) << fromLegacy.out;

    // The carried container needs no signature; the log names it so.
    const Outcome carried = Demo({"check"});
    EXPECT_EQ(carried.status, 0);
    EXPECT_NE(carried.out.find("signature: none needed, carried by this program"), std::string::npos);
    const Outcome carriedUpdate = Demo({"update", "--instant", "--yes", "--verbose"});
    EXPECT_EQ(carriedUpdate.status, 0);
    const Outcome carriedHash = RunProgram("/usr/bin/sha256sum", {kCarried});
    // "(carried OS)" stands where a path would be, and "carried by this program" where a file from
    // outside has its signing key.
    EXPECT_NE(carriedUpdate.err.find(": verified; (carried OS), SHA-256 " + carriedHash.out.substr(0, 64) +
                                     ", carried by this program\n"),
              std::string::npos)
        << carriedUpdate.err;
}

// Long by nature: a table of refusals, each with its text and status.
TEST_F(SignedCommandsTest, EachRefusalHasItsTextAndStatusAndComesBeforeTheInstrumentIsOpened) {
    const fs::path otherKey = root_ / "other.key";
    const fs::path otherPub = root_ / "other.pub";
    // -W creates the key without a password, so neither this call nor a later signing with it has
    // to ask for one.
    ASSERT_EQ(RunProgram("/usr/bin/minisign", {"-G", "-W", "-p", otherPub.string(), "-s", otherKey.string()})
                  .status,
              0);
    // One row of the table. prepare runs only when the row's turn comes, in a folder of its own.
    // Each of the texts must appear somewhere in the two outputs taken together, and check selects
    // the check command instead of an update.
    struct Case {
        const char* name;
        // Prepares the folder's files; returns the container.
        std::function<fs::path(const std::string& folder)> prepare;
        int status;
        std::vector<std::string> texts;
        bool check = false;
    };
    // Puts the signature beside the container as os.bin.minisig, the name the demo looks for when
    // no --signature is given.
    const auto signedCopy = [&](const std::string& folder, const std::string& comment) {
        const fs::path file = Copy(folder);
        Sign(file, comment, file.string() + ".minisig");
        return file;
    };
    // Changes a signature in place after signing, so the container stays exactly as it was signed.
    const auto editSignature = [](const fs::path& file, const std::function<void(std::string&)>& change) {
        const std::string path = file.string() + ".minisig";
        std::string text = Read(path);
        change(text);
        Write(path, text);
    };
    const Case cases[] = {
        {"missing signature",
         [&](const std::string& f) { return Copy(f); },
         7,
         {"is not signed:", "os.bin.minisig does not exist"}},
        {"truncated signature",
         [&](const std::string& f) {
             const fs::path file = signedCopy(f, kComment);
             editSignature(file, [](std::string& text) { text.resize(text.size() / 2); });
             return file;
         },
         7,
         {"is not a minisign signature ("}},
        {"garbage signature",
         [&](const std::string& f) {
             const fs::path file = Copy(f);
             // The length is given because the text contains zero bytes: built from the literal
             // alone, the string would end at the first of them, after 8 of the 16 bytes.
             Write(file.string() + ".minisig", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
             return file;
         },
         7,
         {"is not a minisign signature ("}},
        {"signature is a folder",
         [&](const std::string& f) {
             const fs::path file = Copy(f);
             // The name exists but is a folder, which sets this refusal apart from the missing
             // signature above.
             fs::create_directory(file.string() + ".minisig");
             return file;
         },
         7,
         {"cannot read the signature", "it is not a regular file"}},
        {"tampered container, its checksums right",
         [&](const std::string& f) {
             const fs::path file = signedCopy(f, kComment);
             std::string bytes = Read(file);
             // XOR with 0x01 flips one bit, so the byte differs whatever it was. With the
             // checksums still right, only the signature can expose the change, hence status 7.
             bytes[kReservedHeaderByte] = static_cast<char>(bytes[kReservedHeaderByte] ^ 0x01);
             Write(file, bytes);
             return file;
         },
         7,
         {"does not match its signature by key ", "the file or its signature was changed after signing"}},
        {"tampered container, its checksums broken",
         [&](const std::string& f) {
             const fs::path file = signedCopy(f, kComment);
             std::string bytes = Read(file);
             // This file no longer fits its signature either, yet status 6 is expected: the
             // refusal for a broken container takes precedence over the one for its signature.
             bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x55);
             Write(file, bytes);
             return file;
         },
         6,
         {"is not a valid OS container"}},
        {"tampered signature",
         [&](const std::string& f) {
             const fs::path file = signedCopy(f, kComment);
             editSignature(file, [](std::string& text) {
                 // The first line break plus 40 is character 39, counted from 0, of the base64
                 // line. That is about byte 29 of the decoded data, past the 10 bytes of algorithm
                 // and key id, so the key is still recognised and only the signature is wrong.
                 // Swapping A and B guarantees a different but valid base64 character.
                 char& c = text[text.find('\n') + 40];
                 c = c == 'A' ? 'B' : 'A';
             });
             return file;
         },
         7,
         {"does not match its signature by key "}},
        {"tampered trusted comment",
         [&](const std::string& f) {
             const fs::path file = signedCopy(f, kComment);
             // Only the trusted comment changes, and by a text of the same length, 10 characters.
             // The container still matches its signature; what fails is minisign's second
             // signature, which covers the comment.
             editSignature(
                 file, [](std::string& text) { text.replace(text.find("build=2808"), 10, "build=2809"); });
             return file;
         },
         7,
         {"was changed after it was signed"}},
        {"another product",
         [&](const std::string& f) { return signedCopy(f, "product=Velmar Kesto 5 version=144 build=2808"); },
         7,
         {"was signed for \"product=Velmar Kesto 5 version=144 build=2808\", not for this container "
          "(product=Velmar Kesto 4 version=144 build=2808)"}},
        {"another version",
         [&](const std::string& f) { return signedCopy(f, "product=Velmar Kesto 4 version=145 build=2808"); },
         7,
         {"was signed for \"product=Velmar Kesto 4 version=145 build=2808\""}},
        {"another build",
         [&](const std::string& f) { return signedCopy(f, "product=Velmar Kesto 4 version=144 build=2809"); },
         7,
         {"was signed for \"product=Velmar Kesto 4 version=144 build=2809\""}},
        {"minisign's own comment",
         [&](const std::string& f) { return signedCopy(f, "timestamp:1799029763\tfile:os.bin"); },
         7,
         {"the signature belongs to another file"}},
        {"another key",
         [&](const std::string& f) {
             const fs::path file = Copy(f);
             // The comment is the right one and the signature itself is good, so the unknown key
             // is the only reason left to refuse.
             Sign(file, kComment, file.string() + ".minisig", false, otherKey);
             return file;
         },
         7,
         {"is signed by an unknown key " + KeyIdOf(otherPub) +
          ": this file was not made by the instrument's maker"}},
        {"check of a tampered container",
         [&](const std::string& f) {
             // The same one-bit change as in the update case above, now through check, which has
             // to end with status 7 as well.
             const fs::path file = signedCopy(f, kComment);
             std::string bytes = Read(file);
             bytes[kReservedHeaderByte] = static_cast<char>(bytes[kReservedHeaderByte] ^ 0x01);
             Write(file, bytes);
             return file;
         },
         7,
         {"verdict: NOT TRUSTED (file-changed)", "error: "},
         true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The running number gives the folders case0, case1 and so on, which keeps the rows' files
        // apart.
        const fs::path file = c.prepare("case" + std::to_string(index++));
        const Outcome outcome =
            c.check ? Demo({"check", file.string()})
                    : Demo({"update", "--instant", "--yes", "--verbose", "--container", file.string()});
        EXPECT_EQ(outcome.status, c.status) << outcome.out;
        // The check's verdict on standard output, the refusal's error on standard error: never an error among
        // the results.
        const std::string both = outcome.out + outcome.err;
        for (const std::string& text : c.texts) {
            EXPECT_NE(both.find(text), std::string::npos) << text << "\n" << both;
        }
        EXPECT_EQ(outcome.out.find("error: "), std::string::npos) << outcome.out;
        ExpectInstrumentUntouched(outcome);
    }
}

TEST_F(SignedCommandsTest, RefusalIsAJsonErrorObjectWithStatus7) {
    const fs::path file = Copy("json");
    const Outcome outcome = Demo({"update", "--instant", "--yes", "--json", "--container", file.string()});
    EXPECT_EQ(outcome.status, 7);
    // A missing signature has no key id and no trusted comment, so both are null, while the file
    // name still tells where the signature was expected.
    EXPECT_NE(outcome.out.find(
                  "\"signature\":{\"trusted\":false,\"verdict\":\"missing\",\"carried\":false,\"file\":\"" +
                  file.string() + ".minisig\",\"key_id\":null,\"trusted_comment\":null}}\n"),
              std::string::npos)
        << outcome.out;
    EXPECT_NE(outcome.out.find("{\"type\":\"error\",\"text\":\"" + file.string() + " is not signed: "),
              std::string::npos)
        << outcome.out;
    // The search text spans a line break, so the result object must follow the error object on the
    // very next line, with the same status and reason in both.
    EXPECT_NE(
        outcome.out.find("\"exit\":7,\"reason\":\"not-signed\"}\n{\"type\":\"result\",\"command\":\"update\","
                         "\"exit\":7,\"reason\":\"not-signed\"}"),
        std::string::npos)
        << outcome.out;
    ExpectInstrumentUntouched(outcome);
}

// The version policy comes last: a signed older container is refused without --allow-older.
TEST_F(SignedCommandsTest, SignedOlderContainerNeedsAllowOlder) {
    fs::create_directories(root_ / "older");
    const fs::path file = root_ / "older" / "os.bin";
    // Built from a description instead of copied, since the carried container is newer than the
    // installed OS. Its version appears as v1.40 below.
    ASSERT_EQ(RunProgram(kMkcontainer, {"-o", file.string(), kOlderDesc}).status, 0);
    ASSERT_EQ(RunProgram(kSignContainer, {file.string()}, SignerEnvironment()).status, 0);
    const Outcome refused = Demo({"update", "--instant", "--yes", "--verbose", "--container", file.string()});
    // Status 6, not 7: the signature is accepted and the version alone is the ground for refusal.
    EXPECT_EQ(refused.status, 6) << refused.out;
    EXPECT_NE(refused.err.find("older than the installed v1.43, build 12; --allow-older"), std::string::npos)
        << refused.out;
    // Only the reboot is ruled out here, not any contact with the instrument, because this refusal
    // compares the file with the installed version.
    EXPECT_EQ(refused.out.find("Rebooting"), std::string::npos);
    // The same file and signature again with --allow-older added, which shows that nothing else
    // stood in the way.
    const Outcome allowed =
        Demo({"update", "--instant", "--yes", "--container", file.string(), "--allow-older"});
    EXPECT_EQ(allowed.status, 0) << allowed.out;
    EXPECT_NE(allowed.out.find("verified: K4D00001 v1.43, build 12 -> v1.40 in"), std::string::npos);
}

TEST_F(SignedCommandsTest, SignContainerRefusesABrokenContainerAndAMissingKey) {
    const fs::path file = Copy("broken");
    std::string bytes = Read(file);
    // The same damage as in the table of refusals: it breaks the checksums, so the container is
    // refused before a signature is made.
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x55);
    Write(file, bytes);
    const Outcome broken = RunProgram(kSignContainer, {file.string()}, SignerEnvironment());
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.err.find("is not a valid OS container; it is not signed"), std::string::npos)
        << broken.err;
    // The refusal must not leave a signature file behind, since the demo would pick it up by its
    // name.
    EXPECT_FALSE(fs::exists(file.string() + ".minisig"));

    const fs::path good = Copy("nokey");
    // The container is intact this time, so the key setting is the only cause of the refusal.
    const Outcome noKey =
        RunProgram(kSignContainer, {good.string()}, {"VK_CONTAINER_KEY=", "VK_BUILD_DIR=" + kMainBuild});
    EXPECT_EQ(noKey.status, 1);
    EXPECT_NE(noKey.err.find("VK_CONTAINER_KEY does not name a minisign secret key file"), std::string::npos);
    EXPECT_FALSE(fs::exists(good.string() + ".minisig"));
}

} // namespace
