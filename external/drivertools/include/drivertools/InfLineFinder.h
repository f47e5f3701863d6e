#pragma once
// Searches the lines of INF files for an identifier and acts on each line whose text contains it.
#include "drivertools/Status.h"

#include <string>
#include <vector>

namespace DriverTools {

class InfLineFinder {
public:
    enum Action {
        CollectInfName,   // appends the name of the file being scanned to output
        CollectLastField, // appends the text after the line's last comma (or the whole text) to output
        UninstallInf,     // removes the file from the driver store
    };

    // output: not owned, may be nullptr for UninstallInf. findAll false stops at the first matching
    // line of a file; allInfs false only looks at files whose name contains "oem".
    InfLineFinder(std::vector<std::wstring>* output, std::wstring identifier, bool findAll, bool allInfs,
                  Action action);

    // Scans one file, sections and lines in file order. Returns kStatusFailure when the file cannot
    // be opened or its sections cannot be read, otherwise the status that the action recorded
    // (kStatusSuccess for the collecting actions).
    Status Scan(const std::wstring& infName);

private:
    void Perform(const std::wstring& infName, const std::wstring& text, int& recorded);

    std::vector<std::wstring>* output_;
    std::wstring identifier_;
    bool findAll_;
    bool allInfs_;
    Action action_;
};

} // namespace DriverTools
