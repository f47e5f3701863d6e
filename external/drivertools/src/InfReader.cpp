/*
 * Reads file lists, sections and version information of INFs, and finds the installed copies of a
 * driver package. The readers ask the setup backend twice, first for the size and then for the
 * data, and log what fails. CInf owns an open INF handle and closes it. FindInstalledCopies runs
 * CheckInstalledCopy on the listed names, which compares the original file name and then has
 * InfLineFinder look for the package identifier.
 */
#include "drivertools/InfReader.h"

#include "drivertools/InfLineFinder.h"
#include "drivertools/Log.h"
#include "drivertools/SetupBackend.h"
#include "platform/SetupText.h"

#include <cwchar>

namespace DriverTools {

CInf& CInf::operator=(CInf&& other) noexcept {
    // Without this test, assigning an object to itself would close its handle and lose it.
    if (this != &other) {
        Close();
        handle_ = other.handle_;
        // Emptying the source leaves a single owner, so the handle is closed once.
        other.handle_ = {};
    }
    return *this;
}

void CInf::Close() {
    if (handle_.IsValid()) {
        Setup().CloseInfFile(handle_);
    }
    // Makes a second Close do nothing.
    handle_ = {};
}

// Replaces names on success and leaves it alone on failure. An empty list is reported as a
// failure, since even the size query should yield something to read.
Status ListInfFiles(std::vector<std::wstring>& names) {
    Platform::ISetup& setup = Setup();
    std::uint32_t required = 0;
    if (setup.GetInfFileList(Platform::kInfStyleWin4, nullptr, 0, required) != Platform::kSetupOk) {
        Log("Failed getting INF file list size\n");
        return kStatusFailure;
    }
    if (required == 0) {
        Log("Got zero required size from SetupGetInfFileList");
        return kStatusFailure;
    }
    std::vector<wchar_t> buffer(required);
    if (setup.GetInfFileList(Platform::kInfStyleWin4, buffer.data(), required, required) !=
        Platform::kSetupOk) {
        Log("Failed getting INF file list\n");
        return kStatusFailure;
    }
    names = Platform::SetupSplitList(buffer.data(), buffer.size());
    return kStatusSuccess;
}

// On success the move assignment closes whatever inf held before; on failure inf is unchanged.
Status OpenInf(const std::wstring& name, CInf& inf) {
    Platform::InfHandle handle;
    const Platform::SetupError error = Setup().OpenInfFile(name, Platform::kInfStyleWin4, handle);
    // Both are checked: a call that reports success must also have delivered a usable handle.
    if (error != Platform::kSetupOk || !handle.IsValid()) {
        Log("Invalid handle value. Error %d\n", error);
        return kStatusFailure;
    }
    inf = CInf(handle);
    return kStatusSuccess;
}

// The INF is open just while the block is filled; the caller receives a block that stands on its
// own. On failure information keeps its old content.
Status GetInfInformation(const std::wstring& name, ScopeBoundPointer<Platform::InfInformation>& information) {
    CInf inf;
    if (OpenInf(name, inf) != kStatusSuccess) {
        return kStatusFailure;
    }
    Platform::ISetup& setup = Setup();
    std::uint32_t required = 0;
    Platform::SetupError error = setup.GetInfInformation(inf.Get(), nullptr, 0, required);
    if (error != Platform::kSetupOk) {
        Log("Requested size is zero from SetupGetInfInformation. Error %d\n", error);
        return kStatusFailure;
    }
    // The size comes from the backend because the information varies in length. A block without
    // memory tests false and is turned into an error code, so it shares the check below.
    ScopeBoundPointer<Platform::InfInformation> block(required);
    error = block ? setup.GetInfInformation(inf.Get(), block.Get(), static_cast<std::uint32_t>(block.Size()),
                                            required)
                  : Platform::kSetupErrorNotEnoughMemory;
    if (error != Platform::kSetupOk) {
        Log("Unable to populate INF information. Error %d\n", error);
        return kStatusFailure;
    }
    information = std::move(block);
    return kStatusSuccess;
}

// The end of the sections has its own status, so that a caller counting index upward can tell it
// from a failure.
Status EnumInfSection(Platform::InfHandle inf, std::uint32_t index, std::wstring& section) {
    Platform::ISetup& setup = Setup();
    std::uint32_t required = 0;
    Platform::SetupError error = setup.EnumInfSections(inf, index, nullptr, 0, required);
    if (error == Platform::kSetupErrorNoMoreItems) {
        return kStatusNoMoreSections;
    }
    if (error != Platform::kSetupOk) {
        Log("Failed to get required size from SetupEnumInfSections. Error %d\n", error);
        return kStatusFailure;
    }
    // At least one element keeps the buffer valid even if a size of zero is reported.
    std::vector<wchar_t> buffer(required > 0 ? required : 1, L'\0');
    error =
        setup.EnumInfSections(inf, index, buffer.data(), static_cast<std::uint32_t>(buffer.size()), required);
    // Tested again because the second call is a separate query and may give a different answer.
    if (error == Platform::kSetupErrorNoMoreItems) {
        return kStatusNoMoreSections;
    }
    if (error != Platform::kSetupOk) {
        Log("Failed to get section from SetupEnumInfSections. Error %d\n", error);
        return kStatusFailure;
    }
    section.assign(buffer.data(), wcsnlen(buffer.data(), buffer.size()));
    return kStatusSuccess;
}

// Appends to out without clearing it. After a failure, out may already hold copies found before
// it.
Status FindInstalledCopies(const DriverPackage& package, std::vector<std::wstring>& out) {
    std::vector<std::wstring> names;
    if (const Status status = ListInfFiles(names); status != kStatusSuccess) {
        return status;
    }
    for (const std::wstring& name : names) {
        if (const Status status = CheckInstalledCopy(package, name, out); status != kStatusSuccess) {
            return status;
        }
    }
    return kStatusSuccess;
}

// Success means the INF could be judged, not that it is a copy; a copy is recognised by its name
// being added to out.
Status CheckInstalledCopy(const DriverPackage& package, const std::wstring& name,
                          std::vector<std::wstring>& out) {
    if (name.find(L"oem") == std::wstring::npos) {
        return kStatusSuccess;
    }
    ScopeBoundPointer<Platform::InfInformation> information;
    if (const Status status = GetInfInformation(name, information); status != kStatusSuccess) {
        return status;
    }
    for (std::uint32_t index = 0; index < information->InfCount; ++index) {
        Platform::OriginalFileInfo original{};
        // The structure carries its own size, which the setup services expect to be filled in
        // before the call.
        original.Size = sizeof original;
        const Platform::SetupError error =
            Setup().QueryInfOriginalFileInformation(*information, index, original);
        if (error != Platform::kSetupOk) {
            Log("Unable to retreive original file information from %S. Error %d\n", name, error);
            return kStatusFailure;
        }
        const std::wstring originalName(original.OriginalInfName,
                                        wcsnlen(original.OriginalInfName, Platform::kSetupMaxPath));
        // A single differing original name rules the INF out. The comparison is exact, including
        // case.
        if (originalName != package.infName) {
            return kStatusSuccess;
        }
        std::vector<std::wstring> scratch;
        // The collected names do not matter, just whether there are any: an empty list means no
        // line holds the identifier.
        InfLineFinder finder(&scratch, package.identifier, true, false, InfLineFinder::CollectInfName);
        if (finder.Scan(name) != kStatusSuccess) {
            return kStatusFailure;
        }
        if (scratch.empty()) {
            Log("Identifier %S not found in INF file %S\n", package.identifier, name);
            return kStatusSuccess;
        }
    }
    // Stands after the loop so that an INF with several entries is added once.
    out.push_back(name);
    return kStatusSuccess;
}

} // namespace DriverTools
