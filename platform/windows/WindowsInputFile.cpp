#include "platform/InputFile.h"

#include "WinText.h"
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
        error = "cannot open " + path + ": the name is not valid";
        return InputFileStatus::CannotOpen;
    }
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened at all; it is named as what it is.
    const DWORD attributes = GetFileAttributesW(widePath.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = path + " is a folder, not a file";
        return InputFileStatus::NotAFile;
    }
    const CFileHandle file(CreateFileW(widePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                                       nullptr));
    if (file.Get() == INVALID_HANDLE_VALUE) {
        error = "cannot open " + path + ": " + SystemText(GetLastError());
        return InputFileStatus::CannotOpen;
    }
    // Devices (CON, NUL, COM1), pipes and sockets are not files on a disk.
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(file.Get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.Get(), &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = path + " is not a regular file";
        return InputFileStatus::NotAFile;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart < 0) {
        error = "cannot read " + path + ": " + SystemText(GetLastError());
        return InputFileStatus::ReadFailed;
    }
    const auto length = static_cast<std::uint64_t>(size.QuadPart);
    if (length > limit) {
        error = path + " is " + std::to_string(length) + " bytes, larger than the " + std::to_string(limit) +
                " bytes any container can be";
        return InputFileStatus::TooLarge;
    }
    // One byte more than the size: a file that grew meanwhile is noticed instead of read in part.
    bytes.resize(static_cast<std::size_t>(length) + 1);
    std::size_t got = 0;
    while (got < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - got, 1u << 30));
        DWORD done = 0;
        if (!ReadFile(file.Get(), bytes.data() + got, chunk, &done, nullptr)) {
            error = "cannot read " + path + ": " + SystemText(GetLastError());
            bytes.clear();
            return InputFileStatus::ReadFailed;
        }
        if (done == 0) {
            break;
        }
        got += done;
    }
    if (got != length) {
        error = path + " changed while it was read";
        bytes.clear();
        return InputFileStatus::ReadFailed;
    }
    bytes.resize(got);
    return InputFileStatus::Read;
}

} // namespace Platform
