#include "platform/InputFile.h"

#include "WinText.h"
#include "platform/CatalogMark.h"
#include "platform/SystemError.h"

#include <algorithm>
#include <windows.h>

namespace Platform {

namespace {

class CFileHandle {
public:
    explicit CFileHandle(HANDLE handle) : m_handle(handle) {}
    ~CFileHandle() {
        if (m_handle != INVALID_HANDLE_VALUE) {
            CloseHandle(m_handle);
        }
    }
    CFileHandle(const CFileHandle&) = delete;
    CFileHandle& operator=(const CFileHandle&) = delete;
    HANDLE Get() const { return m_handle; }

private:
    HANDLE m_handle;
};

std::string SystemText(DWORD error) {
    return Windows::WideToUtf8(FormatSystemMessage(error));
}

} // namespace

InputFileStatus ReadInputFile(const std::string& path, std::uint64_t limit, std::vector<std::uint8_t>& bytes,
                              std::string& error) {
    bytes.clear();
    std::wstring widePath;
    if (path.empty() || !Windows::Utf8ToWide(path, widePath)) {
        error = Catalog::Filled(VK_CATALOG_TEXT("cannot open %s: the name is not valid"), {path});
        return InputFileStatus::CannotOpen;
    }
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened at all; it is named as what it is.
    const DWORD attributes = GetFileAttributesW(widePath.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = Catalog::Filled(VK_CATALOG_TEXT("%s is a folder, not a file"), {path});
        return InputFileStatus::NotAFile;
    }
    const CFileHandle file(CreateFileW(widePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                                       nullptr));
    if (file.Get() == INVALID_HANDLE_VALUE) {
        error =
            Catalog::Filled(VK_CATALOG_TEXT("cannot open %1$s: %2$s"), {path, SystemText(GetLastError())});
        return InputFileStatus::CannotOpen;
    }
    // Devices (CON, NUL, COM1), pipes and sockets are not files on a disk.
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(file.Get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.Get(), &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = Catalog::Filled(VK_CATALOG_TEXT("%s is not a regular file"), {path});
        return InputFileStatus::NotAFile;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart < 0) {
        error =
            Catalog::Filled(VK_CATALOG_TEXT("cannot read %1$s: %2$s"), {path, SystemText(GetLastError())});
        return InputFileStatus::ReadFailed;
    }
    const auto length = static_cast<std::uint64_t>(size.QuadPart);
    if (length > limit) {
        // TRANSLATORS: %1$s is the file, %2$s its size, %3$s the largest size of a container.
        error = Catalog::Filled(
            VK_CATALOG_TEXT("%1$s is %2$s bytes, larger than the %3$s bytes any container can be"),
            {path, std::to_string(length), std::to_string(limit)});
        return InputFileStatus::TooLarge;
    }
    // One byte more than the size: a file that grew meanwhile is noticed instead of read in part.
    bytes.resize(static_cast<std::size_t>(length) + 1);
    std::size_t got = 0;
    while (got < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - got, 1u << 30));
        DWORD done = 0;
        if (!ReadFile(file.Get(), bytes.data() + got, chunk, &done, nullptr)) {
            error = Catalog::Filled(VK_CATALOG_TEXT("cannot read %1$s: %2$s"),
                                    {path, SystemText(GetLastError())});
            bytes.clear();
            return InputFileStatus::ReadFailed;
        }
        if (done == 0) {
            break;
        }
        got += done;
    }
    if (got != length) {
        error = Catalog::Filled(VK_CATALOG_TEXT("%s changed while it was read"), {path});
        bytes.clear();
        return InputFileStatus::ReadFailed;
    }
    bytes.resize(got);
    return InputFileStatus::Read;
}

} // namespace Platform
