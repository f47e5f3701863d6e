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

class CLauncher : public ILauncher {
public:
    // elevator is the program that asks for consent and runs its argument as the administrator.
    explicit CLauncher(std::string elevator = "pkexec") : m_elevator(std::move(elevator)) {}
    CProcessHandle LaunchElevated(const std::string& program, const std::string& workingFolder) override;
    void WaitForExit(CProcessHandle process) override;

private:
    std::string m_elevator;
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
