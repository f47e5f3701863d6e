// Whole updates back to back through the full transport on the virtual bus: a zero-delay instrument,
// plugged in for each update and pulled out after it, on the two kinds of driver in turn; a fresh
// factory, port, engine and instrument every toolLife updates, as the driver prompt makes them anew.
#pragma once

#include "ProcessFigures.h"

#include <chrono>
#include <functional>

namespace BrokTest {

struct SoakOptions {
    unsigned updates = 1000;
    unsigned toolLife = 10;
    // Figures are taken at the end of every tool life; reported every reportEvery updates and at the end.
    unsigned reportEvery = 100;
};

struct SoakFigures {
    unsigned updates = 0; // run so far
    unsigned succeeded = 0;
    unsigned failed = 0;
    std::chrono::milliseconds elapsed{0};
    ProcessFigures process; // taken with no tool and no instrument in place
};

// Calls report with the figures every reportEvery updates and at the end; returns the figures at the end.
SoakFigures RunSoak(const SoakOptions& options, const std::function<void(const SoakFigures&)>& report);

} // namespace BrokTest
