/*
 * Searches the lines of an INF for an identifier and performs a chosen action on the matches. Scan
 * opens the INF, walks its sections by index and their lines in order, and hands matching text to
 * Perform. Perform either appends to the caller's list or uninstalls the INF, in which case the
 * result goes into recorded, which Scan returns. The output list is borrowed and must outlive the
 * finder's use.
 */
#include "drivertools/InfLineFinder.h"

#include "drivertools/DriverStore.h"
#include "drivertools/InfReader.h"
#include "drivertools/Log.h"
#include "drivertools/SetupBackend.h"

#include <cwchar>
#include <utility>
#include <vector>

namespace DriverTools {

namespace {

// The text of one line; false (logged where the setup services give a reason) to skip the line.
bool ReadLineText(const Platform::InfContext& context, std::wstring& text) {
    Platform::ISetup& setup = Setup();
    std::uint32_t required = 0;
    // The call without a buffer just asks for the size; the second call fetches the text.
    const Platform::SetupError error = setup.GetLineText(context, nullptr, 0, required);
    if (error != Platform::kSetupOk) {
        Log("Unable to get required size from SetupGetLineText. Error %d\n", error);
        return false;
    }
    if (required == 0) {
        Log("Got zero required size from SetupGetLineText\n");
        return false;
    }
    std::vector<wchar_t> buffer(required, L'\0');
    if (setup.GetLineText(context, buffer.data(), required, required) != Platform::kSetupOk) {
        return false;
    }
    text.assign(buffer.data(), wcsnlen(buffer.data(), buffer.size()));
    return true;
}

} // namespace

InfLineFinder::InfLineFinder(std::vector<std::wstring>* output, std::wstring identifier, bool findAll,
                             bool allInfs, Action action)
    : output_(output), identifier_(std::move(identifier)), findAll_(findAll), allInfs_(allInfs),
      action_(action) {}

Status InfLineFinder::Scan(const std::wstring& infName) {
    // A skipped INF counts as success, so callers can pass a whole list of names. The comparison
    // is case-sensitive.
    if (!allInfs_ && infName.find(L"oem") == std::wstring::npos) {
        return kStatusSuccess;
    }
    CInf inf;
    if (OpenInf(infName, inf) != kStatusSuccess) {
        return kStatusFailure;
    }
    Platform::ISetup& setup = Setup();
    int recorded = static_cast<int>(kStatusSuccess);
    // Has no bound of its own: the loop ends when EnumInfSection reports that the sections have
    // run out or fails.
    for (std::uint32_t index = 0;; ++index) {
        std::wstring section;
        const Status status = EnumInfSection(inf.Get(), index, section);
        if (status == kStatusNoMoreSections) {
            return static_cast<Status>(recorded);
        }
        if (status != kStatusSuccess) {
            return kStatusFailure;
        }
        Platform::InfContext context;
        if (setup.FindFirstLine(inf.Get(), section, context) != Platform::kSetupOk) {
            // A section without a first line has nothing to match and does not end the scan.
            continue;
        }
        do {
            std::wstring text;
            // A line whose text cannot be read is passed over like one that does not match.
            if (ReadLineText(context, text) && text.find(identifier_) != std::wstring::npos) {
                Perform(infName, text, recorded);
                // Leaves both loops at once, which limits the action to one per INF.
                if (!findAll_) {
                    return static_cast<Status>(recorded);
                }
            }
        } while (setup.FindNextLine(context, context) == Platform::kSetupOk);
    }
}

void InfLineFinder::Perform(const std::wstring& infName, const std::wstring& text, int& recorded) {
    switch (action_) {
    case CollectInfName:
        if (output_ != nullptr) {
            output_->push_back(infName);
        }
        return;
    case CollectLastField:
        if (output_ != nullptr) {
            // "A=B,USB\VID_1234" yields "USB\VID_1234"; a line without a comma is taken whole.
            const std::size_t comma = text.rfind(L',');
            output_->push_back(comma == std::wstring::npos ? text : text.substr(comma + 1));
        }
        return;
    case UninstallInf:
        UninstallOemInf(infName, recorded);
        return;
    }
}

} // namespace DriverTools
