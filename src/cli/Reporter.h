#pragma once
// What a command tells its user: the engine's steps (as the status sink of the update engine and the
// image-transfer client) and the command's own findings. Three forms: plain lines, a progress bar on a
// terminal, and JSON lines. Results go to the output stream (standard output), errors and the command's
// own words to the error stream (standard error); the JSON form keeps its objects on the output stream and
// writes each error's text to the error stream too. The diagnostics lines go to the log, never here.
#include "cli/ExitCodes.h"
#include "cli/Options.h"
#include "engine/IProgress.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace Cli {

struct ImageVersion {
    std::string image; // "OS", "Boot", "Update", "TP"
    bool known = false;
    int version = 0;
    int build = 0;
};

struct InstrumentRecord {
    std::string port;
    std::string serial;
    std::string product;
    std::string running; // the image it runs
    std::vector<ImageVersion> images;
    // Whether the carried OS differs from the installed one (false also when the installed one is
    // unknown, see osKnown).
    bool osKnown = false;
    bool differs = false;
};

struct SectionRecord {
    std::string tag;
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    std::uint32_t storedSize = 0;
};

// Who vouches for a container: the program that carries it, or a signature by a trusted key.
struct SignatureRecord {
    // False for an invalid container: its signature is not looked at.
    bool checked = false;
    bool carried = false;
    bool trusted = false;
    std::string file;
    // The verdict's short name (Trust::ContainerTrustName), and once the signature parsed: its key id and,
    // once it verified, its trusted comment.
    std::string verdict;
    std::string keyId;
    std::string trustedComment;
    // Without trusted: what is wrong and what to do.
    std::string problem;
};

struct ContainerRecord {
    std::string file; // "(carried)" for the tool's own
    bool valid = false;
    std::string problem;
    SignatureRecord signature;
    int version = 0;
    int build = 0;
    std::vector<SectionRecord> sections;
};

// One instrument of an update run.
struct UpdateRecord {
    std::string serial;
    std::string from;    // the installed OS before the update, as the engine writes it
    std::string to;      // the OS it was given
    ImageVersion before; // the installed OS before the update, as numbers
    ImageVersion given;  // the OS it was given, as numbers
    ImageVersion after;  // the OS it reports after a verified update (unknown otherwise)
    Exit result = Exit::Done;
    std::string text; // the engine's last text
    double seconds = 0;
};

class CReporter : public IProgress {
public:
    // err: null when the caller writes the errors' lines itself.
    CReporter(std::FILE* out, std::FILE* err) : m_out(out), m_err(err) {}

    // IProgress: the OS version and the button are the window's; they are noted only in the JSON form.
    void SetOSVersion(const wxString&) override {}
    void EnableUpdate(bool) override {}
    void SetDetails(const wxString&) override {}

    virtual void Instrument(const InstrumentRecord& record) = 0;
    virtual void Container(const ContainerRecord& record) = 0;
    // A word of the command itself (waiting, the interrupt's warning).
    virtual void Note(const std::string& text) = 0;
    // Why the command ends with status code; never followed by other output but the result.
    virtual void Error(const std::string& text, Exit code) = 0;
    virtual void Updated(const UpdateRecord& record) = 0;
    virtual void Summary(const std::vector<UpdateRecord>& records) = 0;
    // A command's one-line result of its own kind ("driver"): the text, or in JSON {"type":…,"text":…}.
    virtual void Fact(const std::string& type, const std::string& text) = 0;
    // The last output of every command.
    virtual void Result(Command command, Exit code) = 0;

    // Nothing more is written (the terminal has hung up); logged once with why. A write that fails (a
    // closed pipe) stops its stream the same way. The command goes on.
    void StopOutput(const std::string& why);

protected:
    void Write(const std::string& text);
    void WriteError(const std::string& text);

private:
    void Put(std::FILE* stream, bool& stopped, const std::string& text);
    void Stop(bool& stopped, const std::string& why);

    std::FILE* m_out;
    std::FILE* m_err;
    bool m_outStopped = false;
    bool m_errStopped = false;
};

// The version as the engine writes it, "v1.43, build 12" for odd versions, "v1.44" for even ones.
std::string FormatOS(int version, int build);
// Any image's version with its build, "v1.20, build 1650", for every version.
std::string VersionText(int version, int build);
const char* CommandName(Command command);
// An error's line: "error: " and the text, whose own "ERROR: " (the engine's failure texts start so) is
// not repeated.
std::string ErrorText(const std::string& text);

// json: JSON lines; otherwise a progress bar when out is a terminal (columns wide; 0: unknown), plain
// lines when not.
std::unique_ptr<CReporter> MakeReporter(std::FILE* out, std::FILE* err, bool json, bool terminal,
                                        int columns);

} // namespace Cli
