/*
 * Works out the log file's path from environment variables without touching the file system.
 * ForThisUser supplies the lookup, FromEnvironment asks the system's own StateFolder for the base
 * folder and appends the tool's folder and file name. An empty string passes through as the sign
 * that no usable folder was named.
 */
#include "log/LogPath.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace LogPath {

namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';

bool IsAbsolute(const std::string& path) {
    // A drive letter with its separator, or a UNC path.
    return (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) ||
           (path.size() >= 2 && path[0] == '\\' && path[1] == '\\');
}

std::string StateFolder(const EnvironmentLookup& lookup) {
    const char* local = lookup("LOCALAPPDATA");
    return local != nullptr && IsAbsolute(local) ? std::string(local) : std::string();
}
#else
constexpr char kSeparator = '/';

bool IsAbsolute(const std::string& path) {
    return !path.empty() && path[0] == '/';
}

std::string StateFolder(const EnvironmentLookup& lookup) {
    // The XDG base directory rules: a relative value is invalid and ignored.
    if (const char* state = lookup("XDG_STATE_HOME"); state != nullptr && IsAbsolute(state)) {
        return state;
    }
    const char* home = lookup("HOME");
    if (home == nullptr || !IsAbsolute(home)) {
        return {};
    }
    std::string folder = home;
    // HOME may end in a separator: "/" gives "/.local/state", not "//.local/state".
    if (folder.back() != kSeparator) {
        folder += kSeparator;
    }
    return folder + ".local" + kSeparator + "state";
}
#endif

} // namespace

std::string FromEnvironment(const EnvironmentLookup& lookup) {
    std::string folder = StateFolder(lookup);
    if (folder.empty()) {
        return {};
    }
    // Windows also accepts a forward slash, so a folder such as "D:/State/" gets no second
    // separator.
    if (folder.back() != kSeparator && folder.back() != '/') {
        folder += kSeparator;
    }
    return folder + kFolderName + kSeparator + kFileName;
}

std::string ForThisUser() {
#ifdef _WIN32
    // The environment's wide form, so that folders outside the ANSI code page survive.
    std::string value;
    // The returned pointer leads into value and holds only until the next lookup overwrites it;
    // StateFolder copies the text before that.
    return FromEnvironment([&value](const char* name) -> const char* {
        const std::wstring wideName(name, name + std::char_traits<char>::length(name));
        const wchar_t* wide = _wgetenv(wideName.c_str());
        if (wide == nullptr) {
            return nullptr;
        }
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
        if (size <= 0) {
            return nullptr;
        }
        value.assign(static_cast<std::size_t>(size), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide, -1, value.data(), size, nullptr, nullptr);
        // With length -1 the size counts the terminating null: "C:\L" needs 5 bytes, and the
        // string keeps 4.
        value.resize(static_cast<std::size_t>(size) - 1);
        return value.c_str();
    });
#else
    return FromEnvironment([](const char* name) { return std::getenv(name); });
#endif
}

} // namespace LogPath
