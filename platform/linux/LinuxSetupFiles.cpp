/*
 * Reads and writes small files through raw descriptors and reports failures as SetupError values.
 * Each function opens its file, hands the descriptor to a CDescriptor that closes it on return,
 * and translates errno through SetupErrorFromErrno. SetupReadAttribute builds on SetupReadFile,
 * and both writers share WriteAll. Output parameters are assigned only on success.
 */
#include "LinuxSetupFiles.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Platform {

namespace {

// mkostemp creates files that only the owner can access; this mode lets others read them as well.
constexpr mode_t kStoredFileMode = 0644;

// Closes a descriptor on every path out of a function.
class CDescriptor {
public:
    explicit CDescriptor(int fd) : fd_(fd) {}
    ~CDescriptor() {
        // A failed open is stored as -1 and must not be closed.
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would close the same descriptor a second time, by then perhaps reused for another
    // file.
    CDescriptor(const CDescriptor&) = delete;
    CDescriptor& operator=(const CDescriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

SetupError WriteAll(int fd, const std::string& text) {
    std::size_t written = 0;
    // write may accept only part of the text: if 4 of 10 bytes go out, the next round sends the
    // remaining 6 from offset 4. Empty text succeeds without any write.
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A result of 0 sets no errno and is treated as failure, since retrying could loop
        // forever.
        if (n <= 0) {
            return n < 0 ? SetupErrorFromErrno(errno) : kSetupErrorGenFailure;
        }
        written += static_cast<std::size_t>(n);
    }
    return kSetupOk;
}

} // namespace

// Several causes share one number, so the result cannot be turned back into errno. Call it before
// anything else can change errno.
SetupError SetupErrorFromErrno(int error) {
    switch (error) {
    case ENOENT:
        return kSetupErrorFileNotFound;
    case ENOTDIR:
        return kSetupErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return kSetupErrorAccessDenied;
    case ENOMEM:
        return kSetupErrorNotEnoughMemory;
    case EEXIST:
        return kSetupErrorFileExists;
    case ENAMETOOLONG:
        return kSetupErrorInvalidName;
    case EINVAL:
        return kSetupErrorInvalidParameter;
    case ENODEV:
    case ENXIO:
        return kSetupErrorNoSuchDevinst;
    default:
        return kSetupErrorGenFailure;
    }
}

SetupError SetupReadFile(const std::string& path, std::uint64_t maxSize, std::string& content) {
    // O_NONBLOCK keeps the open from hanging on a pipe without a writer. The type is checked
    // afterwards on the open descriptor, so the file checked is the file read.
    const CDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.Get() < 0) {
        return SetupErrorFromErrno(errno);
    }
    struct stat status {};
    if (::fstat(fd.Get(), &status) != 0) {
        return SetupErrorFromErrno(errno);
    }
    if (S_ISDIR(status.st_mode)) {
        return kSetupErrorAccessDenied;
    }
    if (!S_ISREG(status.st_mode)) {
        return kSetupErrorInvalidData;
    }
    // Turns away a file by its reported size before reading. That size counts even if the content
    // is shorter, so maxSize must allow for it.
    if (static_cast<std::uint64_t>(status.st_size) > maxSize) {
        return kSetupErrorFileTooLarge;
    }
    std::string data;
    std::vector<char> chunk(4096);
    for (;;) {
        const ssize_t n = ::read(fd.Get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return SetupErrorFromErrno(errno);
        }
        if (n == 0) {
            break;
        }
        data.append(chunk.data(), static_cast<std::size_t>(n));
        // Checked again because a file can grow or hold more than it reports; data exceeds the
        // limit by one chunk at most.
        if (data.size() > maxSize) {
            return kSetupErrorFileTooLarge;
        }
    }
    content = std::move(data);
    return kSetupOk;
}

SetupError SetupWriteExisting(const std::string& path, const std::string& text) {
    // Without O_CREAT a missing file is an error, and without O_TRUNC a longer old content would
    // keep its tail.
    const CDescriptor fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.Get() < 0) {
        return SetupErrorFromErrno(errno);
    }
    return WriteAll(fd.Get(), text);
}

SetupError SetupReadAttribute(const std::string& path, std::size_t maxSize, std::string& value) {
    std::string content;
    if (const SetupError error = SetupReadFile(path, maxSize, content); error != kSetupOk) {
        return error;
    }
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::size_t begin = 0;
    std::size_t end = content.size();
    // "1d6b" with a line break after it becomes "1d6b". Content of blanks only gives an empty
    // value and still kSetupOk, so callers must check for that.
    while (begin < end && isSpace(content[begin])) {
        ++begin;
    }
    while (end > begin && isSpace(content[end - 1])) {
        --end;
    }
    value = content.substr(begin, end - begin);
    return kSetupOk;
}

SetupError SetupWriteTemporary(const std::string& folder, const std::string& content, std::string& path) {
    std::string pattern = folder + "/.incoming-XXXXXX";
    // mkostemp replaces the six X characters in place, so pattern holds the real file name from
    // here on.
    const CDescriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (fd.Get() < 0) {
        return SetupErrorFromErrno(errno);
    }
    SetupError error = WriteAll(fd.Get(), content);
    if (error == kSetupOk && ::fchmod(fd.Get(), kStoredFileMode) != 0) {
        error = SetupErrorFromErrno(errno);
    }
    // Success is reported only after the content has been flushed to storage.
    if (error == kSetupOk && ::fsync(fd.Get()) != 0) {
        error = SetupErrorFromErrno(errno);
    }
    // A file that could not be completed is deleted and path stays unchanged; after success the
    // file is the caller's to move or delete.
    if (error != kSetupOk) {
        ::unlink(pattern.c_str());
        return error;
    }
    path = pattern;
    return kSetupOk;
}

} // namespace Platform
