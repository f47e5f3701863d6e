/*
 * Takes the process's own figures from procfs on Linux and gathers them into one ProcessFigures by
 * value. Each helper reads its source afresh and gives zero when it can't be opened. Elsewhere the
 * result is all zeros.
 */
#include "ProcessFigures.h"

#if defined(__linux__)
#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <string>
#endif

namespace BrokTest {

#if defined(__linux__)

namespace {

std::uint64_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    statm >> size >> resident;
    // The file counts pages, not bytes: 2,500 resident pages of 4,096 bytes give 10,240,000.
    return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// Entries of /proc/self/fd, leaving out "." and ".." and the descriptor the listing itself holds.
unsigned OpenFiles() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return 0;
    }
    unsigned count = 0;
    while (const dirent* entry = readdir(dir)) {
        count += entry->d_name[0] == '.' ? 0 : 1;
    }
    closedir(dir);
    // Five numbered entries mean four open files; the test for zero keeps the unsigned subtraction
    // from wrapping.
    return count > 0 ? count - 1 : 0;
}

unsigned Threads() {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = "Threads:";
    while (std::getline(status, line)) {
        if (line.compare(0, key.size(), key) == 0) {
            return static_cast<unsigned>(std::stoul(line.substr(key.size())));
        }
    }
    return 0;
}

} // namespace

ProcessFigures MeasureProcess() {
    return ProcessFigures{ResidentBytes(), OpenFiles(), Threads()};
}

#else

ProcessFigures MeasureProcess() {
    return ProcessFigures{};
}

#endif

} // namespace BrokTest
