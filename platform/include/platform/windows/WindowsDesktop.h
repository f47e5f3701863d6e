#pragma once
// The desktop services of Windows: the program's own resources (FindResourceW, LoadResource,
// LockResource, SizeofResource), the user's temporary folder (GetTempPathW) with private folders whose
// access list names only the current user, the shell's elevated launch (ShellExecuteExW with "runas")
// and SetForegroundWindow.
#include "platform/Desktop.h"

#include <cstdint>
#include <map>
#include <mutex>

namespace Platform::Windows {

// Resources of one module. Types and names are looked up as given ("#101" is the numeric id 101); the
// type "ICON" is the icon group of that name, and the data found is the image of its first member (the
// program's icon holds a single PNG image, which is what the window loads).
class CModuleResources : public IResources {
public:
    // module: the module's handle as an integer; 0 is the program itself.
    explicit CModuleResources(std::uintptr_t module = 0) : m_module(module) {}
    bool Find(std::string_view type, std::string_view name, ResourceData& data) const override;

private:
    std::uintptr_t m_module;
};

class CTempFolder : public ITempFolder {
public:
    bool GetTempPath(std::size_t maxChars, std::string& path) override;
    bool CreatePrivateFolder(const std::string& parent, std::string& folder) override;
    bool WriteNewFile(const std::string& path, const std::uint8_t* data, std::size_t size) override;
};

class CLauncher : public ILauncher {
public:
    CLauncher() = default;
    ~CLauncher() override;
    CLauncher(const CLauncher&) = delete;
    CLauncher& operator=(const CLauncher&) = delete;

    CProcessHandle LaunchElevated(const std::string& program, const std::string& workingFolder) override;
    void WaitForExit(CProcessHandle process) override;

    // The system's error of the last launch that started nothing; 0 after a successful one.
    std::uint32_t LastLaunchError() const { return m_lastError; }

private:
    std::mutex m_mutex;
    std::map<std::int64_t, void*> m_processes;
    std::int64_t m_next = 1;
    std::uint32_t m_lastError = 0;
};

class CWindowActivation : public IWindowActivation {
public:
    bool BringToFront(void* nativeWindow) override;
};

class CDesktop : public IDesktop {
public:
    explicit CDesktop(std::uintptr_t module = 0) : m_resources(module) {}

    IResources& Resources() override { return m_resources; }
    ITempFolder& TempFolder() override { return m_tempFolder; }
    ILauncher& Launcher() override { return m_launcher; }
    IWindowActivation& WindowActivation() override { return m_windowActivation; }

private:
    CModuleResources m_resources;
    CTempFolder m_tempFolder;
    CLauncher m_launcher;
    CWindowActivation m_windowActivation;
};

} // namespace Platform::Windows
