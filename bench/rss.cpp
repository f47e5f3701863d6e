// The peak resident memory of the tool with its window, beside that of the smallest window program of
// the same toolkit (bench_rss_reference), both started on the display this bench is given (DISPLAY, for
// example under xvfb-run) with no instrument attached. Each program is measured once it has said that
// its start is done (the tool: its first status text, after the check of the carried container; the
// reference: its first idle moment) and has then been left alone for a moment; the figures are the
// process's peak (VmHWM) and its resident memory then (VmRSS), the median of several runs, in MB of
// 1,000,000 bytes.
//
// Usage: bench_rss [runs]
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A loaded machine is slow to start programs.
constexpr auto kStartTimeout = std::chrono::seconds(30);
// After its start each program is left alone this long, as a user looks at a window; shorter than the
// tool's wait before it offers a missing driver package, so that both show only their window.
constexpr auto kSettle = std::chrono::milliseconds(300);
constexpr auto kExitTimeout = std::chrono::seconds(10);
constexpr int kDefaultRuns = 5;
constexpr double kBytesPerMB = 1e6;

struct Program {
    const char* name;
    std::string path;
    // The line on its standard error that says its start is done.
    const char* ready;
};

struct Figures {
    double peakMB = -1;
    double residentMB = -1;
};

double Median(std::vector<double> values) {
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A "Name:   1234 kB" line of /proc/<pid>/status, in MB; negative when absent.
double StatusMB(pid_t pid, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, name.size() + 1, name + ":") == 0) {
            return std::strtod(line.c_str() + name.size() + 1, nullptr) * 1024 / kBytesPerMB;
        }
    }
    return -1;
}

// Reads what the program writes to fd until text has come, the program closed it or the deadline passed.
bool ReadUntil(int fd, std::string& log, const char* text, Clock::time_point deadline) {
    for (;;) {
        if (text != nullptr && log.find(text) != std::string::npos) {
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return text == nullptr;
        }
        pollfd wait = {fd, POLLIN, 0};
        if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t got = read(fd, buffer, sizeof(buffer));
        if (got <= 0) {
            return false;
        }
        log.append(buffer, static_cast<std::size_t>(got));
    }
}

bool Measure(const Program& program, const std::string& stateHome, Figures& figures) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // The tool writes its log under the state folder: a scratch one, not the user's.
    std::vector<std::string> variables = {"XDG_STATE_HOME=" + stateHome};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "XDG_STATE_HOME=", 15) != 0) {
            variables.emplace_back(*entry);
        }
    }
    std::vector<char*> environment;
    for (std::string& variable : variables) {
        environment.push_back(variable.data());
    }
    environment.push_back(nullptr);
    std::string path = program.path;
    char* argv[] = {path.data(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        std::fprintf(stderr, "%s: cannot start %s: %s\n", program.name, path.c_str(), std::strerror(spawned));
        return false;
    }
    std::string log;
    const bool ready = ReadUntil(pipeFds[0], log, program.ready, Clock::now() + kStartTimeout);
    if (ready) {
        // Drained meanwhile, so that the program never waits for this bench to read.
        ReadUntil(pipeFds[0], log, nullptr, Clock::now() + kSettle);
        figures.peakMB = StatusMB(pid, "VmHWM");
        figures.residentMB = StatusMB(pid, "VmRSS");
    }
    kill(pid, SIGTERM);
    const Clock::time_point deadline = Clock::now() + kExitTimeout;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (Clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    close(pipeFds[0]);
    if (!ready || figures.peakMB < 0 || figures.residentMB < 0) {
        std::fprintf(stderr, "%s: no start seen (\"%s\"); what it wrote:\n%s\n", program.name, program.ready,
                     log.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : kDefaultRuns;
    if (std::getenv("DISPLAY") == nullptr || *std::getenv("DISPLAY") == '\0') {
        std::fprintf(stderr, "no display: run this bench on one, for example with xvfb-run -a\n");
        return 2;
    }
    char scratch[] = "/tmp/bench-rss-XXXXXX";
    if (mkdtemp(scratch) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::vector<Program> programs = {
        {"reference", VK_REFERENCE_PROGRAM, "ready\n"},
        {"tool", VK_TOOL_PROGRAM, "message: Please connect your"},
    };
    std::vector<Figures> medians;
    for (const Program& program : programs) {
        std::vector<double> peaks;
        std::vector<double> residents;
        for (int run = 0; run < runs; ++run) {
            Figures figures;
            if (!Measure(program, scratch, figures)) {
                return 1;
            }
            peaks.push_back(figures.peakMB);
            residents.push_back(figures.residentMB);
        }
        medians.push_back({Median(peaks), Median(residents)});
    }
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    std::printf("Resident memory on display %s, median of %d runs, %d ms after each program's start\n",
                std::getenv("DISPLAY"), runs, static_cast<int>(kSettle.count()));
    std::printf("  %-38s peak %6.1f MB   resident then %6.1f MB\n", "a minimal window program (reference)",
                medians[0].peakMB, medians[0].residentMB);
    std::printf("  %-38s peak %6.1f MB   resident then %6.1f MB\n", "the tool with its window",
                medians[1].peakMB, medians[1].residentMB);
    std::printf("  the tool above the reference: peak %+.1f MB, resident %+.1f MB (goal: within 10 MB)\n",
                medians[1].peakMB - medians[0].peakMB, medians[1].residentMB - medians[0].residentMB);
    return 0;
}
