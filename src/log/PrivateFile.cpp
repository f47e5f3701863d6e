#include "log/PrivateFile.h"

#include <cerrno>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace PrivateFile {

namespace {

#ifndef _WIN32
std::string ErrnoText(int number) {
    return std::generic_category().message(number);
}
#endif

} // namespace

#ifdef _WIN32
bool MakeFolders(const fs::path& folder, std::string& error) {
    std::error_code code;
    if (folder.empty() || fs::is_directory(folder, code)) {
        return true;
    }
    fs::create_directories(folder, code);
    if (code) {
        error = "cannot create its folder: " + code.message();
        return false;
    }
    return true;
}
#else
namespace {

constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;

std::string OpenFailure(int number) {
    switch (number) {
    case ELOOP:
        return "it is a symbolic link, not a file of its own";
    case EISDIR:
        return "it is a folder, not a file";
    case ENXIO:
        return "it is not a regular file";
    default:
        return ErrnoText(number);
    }
}

} // namespace

bool MakeFolders(const fs::path& folder, std::string& error) {
    std::error_code code;
    if (folder.empty() || fs::is_directory(folder, code)) {
        return true;
    }
    fs::path made;
    for (const fs::path& part : folder) {
        made /= part;
        if (::mkdir(made.c_str(), kFolderMode) != 0 && errno != EEXIST) {
            error = "cannot create its folder: " + ErrnoText(errno);
            return false;
        }
    }
    return true;
}

int OpenForAppend(const std::string& path, std::string& error) {
    const int fd =
        ::open(fs::u8path(path).c_str(),
               O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, kFileMode);
    if (fd < 0) {
        error = OpenFailure(errno);
        return -1;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        error = ErrnoText(errno);
    } else if (!S_ISREG(status.st_mode)) {
        error = "it is not a regular file";
    } else if (status.st_uid != ::geteuid()) {
        error = "it belongs to another user (uid " + std::to_string(status.st_uid) + ")";
    }
    if (!error.empty()) {
        ::close(fd);
        return -1;
    }
    if ((status.st_mode & 07777) != kFileMode) {
        ::fchmod(fd, kFileMode);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return fd;
}
#endif

} // namespace PrivateFile
