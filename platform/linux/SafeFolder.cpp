#include "SafeFolder.h"

#include <cstdlib>
#include <unistd.h>

namespace Platform::Linux {

bool IsTrustedFolder(const struct stat& info) {
    const bool ownerTrusted = info.st_uid == getuid() || info.st_uid == 0;
    const bool othersMayWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return S_ISDIR(info.st_mode) && ownerTrusted && (!othersMayWrite || (info.st_mode & S_ISVTX) != 0);
}

bool ResolveSafeFolder(const char* path, std::string& resolved) {
    if (path == nullptr || path[0] != '/') {
        return false;
    }
    char* real = realpath(path, nullptr);
    if (real == nullptr) {
        return false;
    }
    const std::string full(real);
    std::free(real);
    for (std::size_t end = 1; end <= full.size(); ++end) {
        if (end != 1 && end != full.size() && full[end] != '/') {
            continue;
        }
        const std::string prefix = full.substr(0, end);
        struct stat info {};
        if (lstat(prefix.c_str(), &info) != 0 || S_ISLNK(info.st_mode) || !IsTrustedFolder(info)) {
            return false;
        }
    }
    resolved = full;
    return true;
}

} // namespace Platform::Linux
