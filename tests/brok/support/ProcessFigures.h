// What the process holds at one moment: resident memory, open file descriptors and threads, as the
// system counts them (zero where the system offers no count).
#pragma once

#include <cstdint>

namespace BrokTest {

struct ProcessFigures {
    std::uint64_t residentBytes = 0;
    unsigned openFiles = 0;
    unsigned threads = 0;
};

ProcessFigures MeasureProcess();

} // namespace BrokTest
