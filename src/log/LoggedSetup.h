#pragma once
// A system's driver-store backend whose debug lines, the driver tools' log of every step, also reach
// the tool's diagnostics and so its log file: the system's debug output alone is not where support
// looks.
#include "log/Diagnostics.h"

#include <string>

template <class Setup> class CLoggedSetup : public Setup {
public:
    using Setup::Setup;

    void OutputDebugLine(const char* line) override {
        Setup::OutputDebugLine(line);
        std::string text = line == nullptr ? std::string() : std::string(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        Diagnostics::Line("drivertools", wxString::FromUTF8(text));
    }
};
