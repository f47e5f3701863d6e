#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif
#include "log/Diagnostics.h"

#include "platform/VisibleText.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

namespace Diagnostics {

namespace {

// The one sink of the process, set by the program's entry around the application's run.
std::atomic<ILineSink*>& Sink() {
    static std::atomic<ILineSink*> sink{nullptr};
    return sink;
}

// Whether the lines also go to standard error; a command's terminal shows them only when asked.
std::atomic<bool>& Echo() {
    static std::atomic<bool> echo{true};
    return echo;
}

// Two copies started together write into one log file: each line says whose it is.
std::string ProcessId() {
#ifdef _WIN32
    return std::to_string(_getpid());
#else
    return std::to_string(static_cast<long>(::getpid()));
#endif
}

std::string TimeStamp() {
    using Clock = std::chrono::system_clock;
    const Clock::time_point now = Clock::now();
    const std::time_t seconds = Clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    char text[40];
    const std::size_t length = std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(text + length, sizeof(text) - length, ".%03d", static_cast<int>(millis));
    return text;
}

} // namespace

void Line(const char* topic, const wxString& text) {
    wxString oneLine = text;
    oneLine.Replace("\r", "\\r");
    oneLine.Replace("\n", "\\n");
    // The texts carry what devices and files say: on standard error and in the log they are shown, never
    // acted on.
    const std::string line = TimeStamp() + " " + ProcessId() + " " + topic + ": " +
                             Platform::VisibleText(std::string(oneLine.utf8_str())) + "\n";
    if (Echo().load(std::memory_order_acquire)) {
#ifdef _WIN32
        // Lines end in "\n" on every system: the C runtime's text mode would make that "\r\n".
        static const bool binary = _setmode(_fileno(stderr), _O_BINARY) != -1;
        (void)binary;
#endif
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
    if (ILineSink* sink = Sink().load(std::memory_order_acquire); sink != nullptr) {
        sink->Write(line);
    }
}

void SetSink(ILineSink* sink, bool echo) {
    Echo().store(echo, std::memory_order_release);
    Sink().store(sink, std::memory_order_release);
}

} // namespace Diagnostics
