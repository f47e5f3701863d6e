#pragma once
// Starting a carried program with elevation (the system asks the user for consent) and waiting for it.
// Programs are started from an argument vector, never through a command interpreter.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace Platform {

// A started process; valid() is false when nothing was started.
class CProcessHandle {
public:
    CProcessHandle() = default;
    explicit CProcessHandle(std::int64_t id) : m_id(id) {}
    bool valid() const { return m_id >= 0; }
    std::int64_t id() const { return m_id; }

private:
    std::int64_t m_id = -1;
};

// File name ending of the carried driver installer on this platform.
#ifdef _WIN32
constexpr const char* kInstallerFileSuffix = ".exe";
#else
constexpr const char* kInstallerFileSuffix = ".sh";
#endif

class ILauncher {
public:
    virtual ~ILauncher() = default;

    // Starts program (an absolute path) with elevation, with workingFolder as its current folder.
    // Called on the GUI thread. Returns an invalid handle when no process could be started (the program
    // or the elevation service is missing, or the user refused at once).
    virtual CProcessHandle LaunchElevated(const std::string& program, const std::string& workingFolder) = 0;

    // Starts the carried driver installer with elevation. program is where it was written, data and size
    // the installer itself: a system on which the elevated process must not open a file that the user
    // can change hands it over otherwise, or runs an installer of its own that the system owns.
    virtual CProcessHandle LaunchInstaller(const std::string& program, const std::string& workingFolder,
                                           const std::uint8_t* data, std::size_t size) {
        static_cast<void>(data);
        static_cast<void>(size);
        return LaunchElevated(program, workingFolder);
    }

    // Runs program (an absolute path) as this user, without asking for elevation, and waits for its end
    // without a time limit: for a caller that is an administrator already (an installer's step). Its
    // exit code; none when it could not be started.
    virtual std::optional<int> RunAndWait(const std::string& program, const std::string& workingFolder) = 0;

    // Blocks the calling thread until the process has ended, without a time limit, and releases the
    // handle. The exit code is not reported: the caller does not rely on it.
    virtual void WaitForExit(CProcessHandle process) = 0;

    // WaitForExit, and why the program did not do its work although the process started (the user
    // cancelled the request for consent, consent could not be asked for, or, where the system tells, the
    // program failed or was killed), in words for the user; empty when it succeeded or the system cannot
    // tell.
    virtual std::string WaitForElevatedRun(CProcessHandle process) {
        WaitForExit(process);
        return std::string();
    }

    // Why the last LaunchElevated started nothing, in words for the user; empty when unknown.
    virtual std::string LastLaunchFailure() const { return std::string(); }

    // How the user installs the driver as the administrator without this launcher (the command to type,
    // and what an elevated launch needs), in words for the user; empty when there is no such way. program
    // is where the installer was written (empty: nowhere). The hint names only commands that run what
    // the administrator owns: a file in the user's temporary folder can be rewritten by the user, or by
    // any program of theirs, between the hint and the administrator's command.
    virtual std::string ManualLaunchHint(const std::string& program) const {
        static_cast<void>(program);
        return std::string();
    }
    // How the user installs the driver without the carried installer, for when it ran and the driver
    // is still missing, in words for the user; empty when there is no such way.
    virtual std::string ManualDriverInstallHint() const { return std::string(); }
};

} // namespace Platform
