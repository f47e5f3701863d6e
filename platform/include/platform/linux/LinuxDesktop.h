#pragma once
// The desktop services of this system: resources linked into the program, the user's temporary folder
// with private folders made by mkdtemp, elevation through pkexec started by argument vector, and window
// activation through the GUI toolkit already loaded into the process.
#include "platform/Desktop.h"

#include <string>
#include <utility>

namespace Platform::Linux {

class CLinkedResources : public IResources {
public:
    explicit CLinkedResources(const ResourceList& program) : m_program(program) {}
    bool Find(std::string_view type, std::string_view name, ResourceData& data) const override;

private:
    ResourceList m_program;
};

class CTempFolder : public ITempFolder {
public:
    bool GetTempPath(std::size_t maxChars, std::string& path) override;
    bool CreatePrivateFolder(const std::string& parent, std::string& folder) override;
    bool WriteNewFile(const std::string& path, const std::uint8_t* data, std::size_t size) override;
};

// The carried installer is a shell script: it is run by the shell rather than executed, so that a
// temporary folder mounted without the right to execute files does not stop it.
class CLauncher : public ILauncher {
public:
    // elevator is the program that asks for consent and runs its arguments as the administrator;
    // interpreter runs the program.
    explicit CLauncher(std::string elevator = "pkexec", std::string interpreter = "/bin/sh")
        : m_elevator(std::move(elevator)), m_interpreter(std::move(interpreter)) {}
    CProcessHandle LaunchElevated(const std::string& program, const std::string& workingFolder) override;
    void WaitForExit(CProcessHandle process) override;
    std::string WaitForElevatedRun(CProcessHandle process) override;
    std::string LastLaunchFailure() const override { return m_lastFailure; }
    std::string ManualLaunchHint(const std::string& program) const override;

    // Exit statuses of pkexec: the user dismissed the request; no consent could be obtained.
    static constexpr int kExitDismissed = 126;
    static constexpr int kExitNotAuthorized = 127;

private:
    // The exit status, or -1 when the process did not end normally.
    int Wait(CProcessHandle process);

    std::string m_elevator;
    std::string m_interpreter;
    std::string m_lastFailure;
};

class CWindowActivation : public IWindowActivation {
public:
    bool BringToFront(void* nativeWindow) override;
};

class CDesktop : public IDesktop {
public:
    explicit CDesktop(const ResourceList& program) : m_resources(program) {}

    IResources& Resources() override { return m_resources; }
    ITempFolder& TempFolder() override { return m_tempFolder; }
    ILauncher& Launcher() override { return m_launcher; }
    IWindowActivation& WindowActivation() override { return m_windowActivation; }

private:
    CLinkedResources m_resources;
    CTempFolder m_tempFolder;
    CLauncher m_launcher;
    CWindowActivation m_windowActivation;
};

} // namespace Platform::Linux
