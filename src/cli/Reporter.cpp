/*
 * Holds the output shared by the reporters, and the texts they have in common. Write and
 * WriteError both go through Put, which flushes every text and gives up on a stream at its first
 * failure; Stop logs that once, and the command goes on.
 */
#include "cli/Reporter.h"

#include "cli/JsonReporter.h"
#include "cli/TextReporter.h"
#include "engine/UpdateEngine.h"
#include "log/Diagnostics.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Cli {

void CReporter::Write(const std::string& text) {
    Put(m_out, m_outStopped, text);
}

void CReporter::WriteError(const std::string& text) {
    Put(m_err, m_errStopped, text);
}

// The error stream's flag is set directly, not through Stop, so that one hang-up gives one line in
// the log.
void CReporter::StopOutput(const std::string& why) {
    Stop(m_outStopped, why);
    m_errStopped = true;
}

void CReporter::Put(std::FILE* stream, bool& stopped, const std::string& text) {
    if (stream == nullptr || stopped) {
        return;
    }
    // Cleared first, so that a failure that sets no errno is logged as "write error" and not with
    // an older call's reason.
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() || std::fflush(stream) != 0) {
        // A reader that has gone (a closed pipe or terminal) reads nothing more: the rest is not tried,
        // and a half-written line is not followed by more.
        const int error = errno;
        Stop(stopped, std::string(stream == m_out ? "standard output" : "standard error") +
                          " could not be written (" + (error != 0 ? std::strerror(error) : "write error") +
                          ")");
    }
}

void CReporter::Stop(bool& stopped, const std::string& why) {
    if (!stopped) {
        stopped = true;
        Diagnostics::Line("output", wxString::FromUTF8(why + "; nothing more is shown, the command goes on"));
    }
}

std::string FormatOS(int version, int build) {
    return std::string(CUpdateEngine::FormatVersion(version, build).utf8_str());
}

// The version is a number in hundredths: 105 with build 7 gives "v1.05, build 7".
std::string VersionText(int version, int build) {
    char text[48];
    std::snprintf(text, sizeof(text), "v%d.%02d, build %d", version / 100, version % 100, build);
    return text;
}

std::string ErrorText(const std::string& text) {
    const std::string engine = "ERROR: ";
    return "error: " + (text.compare(0, engine.size(), engine) == 0 ? text.substr(engine.size()) : text);
}

const char* CommandName(Command command) {
    switch (command) {
    case Command::List:
        return "list";
    case Command::Check:
        return "check";
    case Command::Update:
        return "update";
    case Command::History:
        return "history";
    case Command::InstallDriver:
        return "install-driver";
    }
    // Reached only with a value outside the enumeration.
    return "list";
}

// json goes first: with it, terminal and columns have no effect.
std::unique_ptr<CReporter> MakeReporter(std::FILE* out, std::FILE* err, bool json, bool terminal,
                                        int columns) {
    if (json) {
        return std::make_unique<CJsonReporter>(out, err);
    }
    return std::make_unique<CTextReporter>(out, err, terminal, columns);
}

} // namespace Cli
