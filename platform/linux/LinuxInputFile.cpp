#include "platform/InputFile.h"

#include "platform/CatalogMark.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

class CDescriptor {
public:
    explicit CDescriptor(int fd) : m_fd(fd) {}
    ~CDescriptor() {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    CDescriptor(const CDescriptor&) = delete;
    CDescriptor& operator=(const CDescriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// Why a path that is no regular file is refused, one whole sentence per kind (%s is the path).
const char* NotAFile(mode_t mode) {
    if (S_ISDIR(mode)) {
        return VK_CATALOG_TEXT("%s is a folder, not a file");
    }
    if (S_ISFIFO(mode)) {
        return VK_CATALOG_TEXT("%s is a pipe, not a file");
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return VK_CATALOG_TEXT("%s is a device, not a file");
    }
    if (S_ISSOCK(mode)) {
        return VK_CATALOG_TEXT("%s is a socket, not a file");
    }
    return VK_CATALOG_TEXT("%s is not a regular file");
}

} // namespace

InputFileStatus ReadInputFile(const std::string& path, std::uint64_t limit, std::vector<std::uint8_t>& bytes,
                              std::string& error) {
    bytes.clear();
    // O_NONBLOCK: a pipe with no writer opens at once instead of waiting for one; O_NOCTTY: a terminal
    // never becomes the program's own.
    const CDescriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.Get() < 0) {
        error = Catalog::Filled(VK_CATALOG_TEXT("cannot open %1$s: %2$s"), {path, std::strerror(errno)});
        return InputFileStatus::CannotOpen;
    }
    struct stat info {};
    if (fstat(file.Get(), &info) != 0) {
        error = Catalog::Filled(VK_CATALOG_TEXT("cannot read %1$s: %2$s"), {path, std::strerror(errno)});
        return InputFileStatus::ReadFailed;
    }
    if (!S_ISREG(info.st_mode)) {
        error = Catalog::Filled(NotAFile(info.st_mode), {path});
        return InputFileStatus::NotAFile;
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > limit) {
        // TRANSLATORS: %1$s is the file, %2$s its size, %3$s the largest size of a container.
        error = Catalog::Filled(
            VK_CATALOG_TEXT("%1$s is %2$s bytes, larger than the %3$s bytes any container can be"),
            {path, std::to_string(size), std::to_string(limit)});
        return InputFileStatus::TooLarge;
    }
    // One byte more than the size: a file that grew meanwhile is noticed instead of read in part.
    bytes.resize(static_cast<std::size_t>(size) + 1);
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = read(file.Get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = Catalog::Filled(VK_CATALOG_TEXT("cannot read %1$s: %2$s"), {path, std::strerror(errno)});
            bytes.clear();
            return InputFileStatus::ReadFailed;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    if (got != size) {
        error = Catalog::Filled(VK_CATALOG_TEXT("%s changed while it was read"), {path});
        bytes.clear();
        return InputFileStatus::ReadFailed;
    }
    bytes.resize(got);
    return InputFileStatus::Read;
}

} // namespace Platform
