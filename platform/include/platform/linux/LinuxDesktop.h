#pragma once
// The desktop services of this system: resources linked into the program, the user's temporary folder
// with private folders made by mkdtemp, elevation through pkexec started by argument vector (the
// package's helper, or the installer through a pipe), and window activation through the GUI toolkit
// already loaded into the process.
#include "platform/Desktop.h"

#include <string>
#include <utility>
#include <vector>

namespace Platform::Linux {

class CLinkedResources : public IResources {
public:
    explicit CLinkedResources(const ResourceList& program) : m_program(program) {}
    bool Find(std::string_view type, std::string_view name, ResourceData& data) const override;
    // madvise(MADV_DONTNEED) on the pages wholly inside: the resources are in the program file's
    // read-only data, which the kernel reads again from the file when a page is next touched.
    bool Release(const ResourceData& data) const override;

private:
    ResourceList m_program;
};

class CTempFolder : public ITempFolder {
public:
    bool GetTempPath(std::size_t maxChars, std::string& path) override;
    bool CreatePrivateFolder(const std::string& parent, std::string& folder) override;
    bool WriteNewFile(const std::string& path, const std::uint8_t* data, std::size_t size) override;
};

// The package's helper that installs the driver package as root, named by the package's polkit action.
constexpr const char* kPackagedDriverHelper = "/usr/libexec/velmar-kesto4-update/install-driver";

// The carried installer is a shell script. When the package's helper is installed (root-owned, in
// folders only root can change), pkexec runs that helper instead; otherwise the script is fed to
// "pkexec /bin/sh -s" through a pipe, so the elevated shell never opens a file the user can change.
class CLauncher : public ILauncher {
public:
    // elevator is the program that asks for consent and runs its arguments as the administrator, named
    // by its full path: a program of that name earlier on the user's search path (in a folder another
    // user can write to) could show its own password dialog. interpreter runs the carried installer;
    // packagedHelper is used when it is trustworthy.
    explicit CLauncher(std::string elevator = "/usr/bin/pkexec", std::string interpreter = "/bin/sh",
                       std::string packagedHelper = kPackagedDriverHelper)
        : m_elevator(std::move(elevator)), m_interpreter(std::move(interpreter)),
          m_packagedHelper(std::move(packagedHelper)) {}
    // Runs program as the administrator only when root owns it and every folder up to "/", so that nobody
    // else can have written it or swap it while consent is asked for; otherwise starts nothing and says so.
    CProcessHandle LaunchElevated(const std::string& program, const std::string& workingFolder) override;
    CProcessHandle LaunchInstaller(const std::string& program, const std::string& workingFolder,
                                   const std::uint8_t* data, std::size_t size) override;
    void WaitForExit(CProcessHandle process) override;
    std::string WaitForElevatedRun(CProcessHandle process) override;
    // The carried installer is a shell script: run by the interpreter.
    std::optional<int> RunAndWait(const std::string& program, const std::string& workingFolder) override;
    std::string LastLaunchFailure() const override { return m_lastFailure; }
    std::string ManualLaunchHint(const std::string& program) const override;

    // Whether LaunchInstaller runs the package's helper rather than the carried installer.
    bool UsesPackagedHelper() const;

    // Exit statuses of pkexec: the user dismissed the request; no consent could be obtained.
    static constexpr int kExitDismissed = 126;
    static constexpr int kExitNotAuthorized = 127;

private:
    // Starts the elevator with arguments (arguments[0] is its own name), input as its standard input
    // (-1: /dev/null).
    CProcessHandle Spawn(const std::vector<std::string>& arguments, int input);
    // The wait status, or -1 when the process could not be waited for.
    int Wait(CProcessHandle process);

    std::string m_elevator;
    std::string m_interpreter;
    std::string m_packagedHelper;
    std::string m_lastFailure;
};

class CWindowActivation : public IWindowActivation {
public:
    bool BringToFront(void* nativeWindow) override;
};

// Linux has no policy store of this tool's: nothing is set.
class CPolicies : public IPolicies {
public:
    std::optional<std::uint32_t> Value(const std::string&) const override { return std::nullopt; }
};

class CDesktop : public IDesktop {
public:
    explicit CDesktop(const ResourceList& program) : m_resources(program) {}

    IResources& Resources() override { return m_resources; }
    ITempFolder& TempFolder() override { return m_tempFolder; }
    ILauncher& Launcher() override { return m_launcher; }
    IWindowActivation& WindowActivation() override { return m_windowActivation; }
    const IPolicies& Policies() const override { return m_policies; }

private:
    CLinkedResources m_resources;
    CTempFolder m_tempFolder;
    CLauncher m_launcher;
    CWindowActivation m_windowActivation;
    CPolicies m_policies;
};

} // namespace Platform::Linux
