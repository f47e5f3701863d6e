#include "platform/linux/LinuxDesktop.h"

#include "SafeFolder.h"

#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace Platform::Linux {

namespace {

constexpr const char* kDefaultTempFolder = "/tmp";
constexpr const char* kPrivateFolderPattern = "velmar-kesto4-XXXXXX";
// Owner may read, write and run the file; nobody else may do anything with it.
constexpr mode_t kPrivateFileMode = S_IRUSR | S_IWUSR | S_IXUSR;

std::string WithSeparator(std::string folder) {
    if (folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

} // namespace

bool CLinkedResources::Find(std::string_view type, std::string_view name, ResourceData& data) const {
    for (std::size_t i = 0; i < m_program.count; ++i) {
        const ResourceEntry& entry = m_program.entries[i];
        if (type == entry.type && name == entry.name) {
            if (entry.size > std::numeric_limits<std::uint32_t>::max()) {
                return false;
            }
            data.data = entry.data;
            data.size = static_cast<std::uint32_t>(entry.size);
            return true;
        }
    }
    return false;
}

bool CLinkedResources::Release(const ResourceData& data) const {
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pageSize <= 0) {
        return false;
    }
    const PageSpan span = InnerPages(data.data, data.size, static_cast<std::size_t>(pageSize));
    if (span.size == 0) {
        return true;
    }
    return madvise(reinterpret_cast<void*>(span.first), span.size, MADV_DONTNEED) == 0;
}

bool CTempFolder::GetTempPath(std::size_t maxChars, std::string& path) {
    // A TMPDIR that is too long to be used, or in which another user could swap the private folder, is
    // passed over for the system's own temporary folder.
    const char* fromEnvironment = std::getenv("TMPDIR");
    for (const char* candidate : {fromEnvironment, kDefaultTempFolder}) {
        std::string resolved;
        if (!ResolveSafeFolder(candidate, resolved)) {
            continue;
        }
        const std::string folder = WithSeparator(resolved);
        if (folder.size() <= maxChars) {
            path = folder;
            return true;
        }
    }
    return false;
}

bool CTempFolder::CreatePrivateFolder(const std::string& parent, std::string& folder) {
    // Only below a folder checked as GetTempPath checks it: never relative to wherever the program was
    // started, never below a folder that someone else could swap.
    std::string safeParent;
    if (!ResolveSafeFolder(parent.c_str(), safeParent)) {
        return false;
    }
    std::string pattern = WithSeparator(safeParent) + kPrivateFolderPattern;
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp makes the folder with mode 0700 under a name nobody could predict.
    if (mkdtemp(buffer.data()) == nullptr) {
        return false;
    }
    // What is there now must be the folder just made: ours, private, and not a link put in its place.
    const int fd = open(buffer.data(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    const bool ours = fd >= 0 && fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid() &&
                      (info.st_mode & 07777) == S_IRWXU;
    if (fd >= 0) {
        close(fd);
    }
    if (!ours) {
        return false;
    }
    folder.assign(buffer.data());
    folder += '/';
    return true;
}

bool CTempFolder::WriteNewFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
    if (fd < 0) {
        return false;
    }
    std::size_t written = 0;
    bool ok = true;
    while (written < size) {
        const ssize_t n = write(fd, data + written, size - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = false;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    // The umask may have narrowed the mode given to open; the installer must be runnable by its owner.
    ok = ok && fchmod(fd, kPrivateFileMode) == 0;
    ok = (close(fd) == 0) && ok;
    if (!ok) {
        unlink(path.c_str());
    }
    return ok;
}

bool CWindowActivation::BringToFront(void* nativeWindow) {
    // The GUI toolkit is already loaded by the program; looking its function up at run time keeps this
    // layer free of toolkit headers and libraries.
    using PresentFunction = void (*)(void*);
    static const auto present = reinterpret_cast<PresentFunction>(dlsym(RTLD_DEFAULT, "gtk_window_present"));
    if (present == nullptr || nativeWindow == nullptr) {
        return false;
    }
    present(nativeWindow);
    return true;
}

} // namespace Platform::Linux
