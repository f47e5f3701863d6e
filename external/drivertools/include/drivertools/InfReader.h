#pragma once
// Reading INF files through the setup services: the INF directory's list, opening a file, its
// information block and its sections, and recognising the installed copies of a driver package.
// Each operation logs its own failures and returns a Status; every handle it opens is closed
// before it returns.
#include "drivertools/DriverPackages.h"
#include "drivertools/Status.h"
#include "platform/SetupTypes.h"
#include "scopeboundpointer"

#include <cstdint>
#include <string>
#include <vector>

namespace DriverTools {

// Owns an open INF handle and closes it when it goes out of scope.
class CInf {
public:
    CInf() = default;
    explicit CInf(Platform::InfHandle handle) : handle_(handle) {}
    ~CInf() { Close(); }
    CInf(CInf&& other) noexcept : handle_(other.handle_) { other.handle_ = {}; }
    CInf& operator=(CInf&& other) noexcept;
    CInf(const CInf&) = delete;
    CInf& operator=(const CInf&) = delete;

    Platform::InfHandle Get() const { return handle_; }
    void Close();

private:
    Platform::InfHandle handle_;
};

// The INF files of the system's INF directory, in the order the system lists them.
Status ListInfFiles(std::vector<std::wstring>& names);

// Opens an INF file; a name without a folder is looked up in the INF directory.
Status OpenInf(const std::wstring& name, CInf& inf);

// The information block of an INF file (InfCount files, for the per-file queries).
Status GetInfInformation(const std::wstring& name, ScopeBoundPointer<Platform::InfInformation>& information);

// Name of section `index`: kStatusSuccess, kStatusNoMoreSections past the last one, or kStatusFailure.
Status EnumInfSection(Platform::InfHandle inf, std::uint32_t index, std::wstring& section);

// Appends the names of the installed copies of `package` in the INF directory to `out`.
Status FindInstalledCopies(const DriverPackage& package, std::vector<std::wstring>& out);

// Appends `name` to `out` when it is an installed copy of `package`: an oem file whose original
// name is the package's INF file name and whose lines contain the package's identifier.
Status CheckInstalledCopy(const DriverPackage& package, const std::wstring& name,
                          std::vector<std::wstring>& out);

} // namespace DriverTools
