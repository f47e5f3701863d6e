#pragma once
// The desktop services of Windows: the program's own resources (FindResourceW, LoadResource,
// LockResource, SizeofResource), the user's temporary folder (GetTempPathW) with private folders whose
// access list names only the current user, the shell's elevated launch (ShellExecuteExW with "runas")
// and SetForegroundWindow.
#include "platform/Desktop.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Platform::Windows {

// Resources of one module. Types and names are looked up as given ("#101" is the numeric id 101); the
// type "ICON" is the icon group of that name, and the data found is the image of its first member (the
// program's icon holds a single PNG image, which is what the window loads).
class CModuleResources : public IResources {
public:
    // module: the module's handle as an integer; 0 is the program itself.
    explicit CModuleResources(std::uintptr_t module = 0) : m_module(module) {}
    bool Find(std::string_view type, std::string_view name, ResourceData& data) const override;
    // VirtualUnlock on the pages wholly inside: on memory that is not locked it takes the pages out of
    // the working set, and the image's unchanged pages are read again from the program file.
    bool Release(const ResourceData& data) const override;

private:
    std::uintptr_t m_module;
};

// The access list of a private folder, as security descriptor text: protected from the parent's
// entries, full access for the user (a SID as text) and for SYSTEM and the Administrators (an
// administrator who elevates for a standard user must still reach it), inherited by what is inside.
std::wstring PrivateFolderAccess(const std::wstring& userSid);
// The access list that leaves a folder and its files to SYSTEM and the Administrators alone.
std::wstring AdministratorsOnlyAccess();

class CTempFolder : public ITempFolder {
public:
    CTempFolder() = default;
    ~CTempFolder() override;
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;

    bool GetTempPath(std::size_t maxChars, std::string& path) override;
    bool CreatePrivateFolder(const std::string& parent, std::string& folder) override;
    // Also keeps the written file open for reading, sharing only reading, after checking that it holds
    // the data: until Release (or this object's end) no process can change, replace or delete it.
    bool WriteNewFile(const std::string& path, const std::uint8_t* data, std::size_t size) override;
    // Lets go of a file that WriteNewFile keeps; nothing happens for any other path.
    void Release(const std::string& path);
    // Gives folder and the given files in it the administrators-only access list; false when it did not
    // hold on every one of them.
    static bool RestrictToAdministrators(const std::string& folder, const std::vector<std::string>& files);

private:
    std::mutex m_mutex;
    std::map<std::string, void*> m_held;
};

class CLauncher : public ILauncher {
public:
    // heldFiles: where the program may be kept unchanged until its launch (released once it started).
    explicit CLauncher(CTempFolder* heldFiles = nullptr) : m_heldFiles(heldFiles) {}
    ~CLauncher() override;
    CLauncher(const CLauncher&) = delete;
    CLauncher& operator=(const CLauncher&) = delete;

    CProcessHandle LaunchElevated(const std::string& program, const std::string& workingFolder) override;
    void WaitForExit(CProcessHandle process) override;
    std::optional<int> RunAndWait(const std::string& program, const std::string& workingFolder) override;
    std::string ManualDriverInstallHint() const override;

    // The system's error of the last launch that started nothing; 0 after a successful one.
    std::uint32_t LastLaunchError() const { return m_lastError; }

private:
    CTempFolder* m_heldFiles;
    std::mutex m_mutex;
    std::map<std::int64_t, void*> m_processes;
    std::int64_t m_next = 1;
    std::uint32_t m_lastError = 0;
};

class CWindowActivation : public IWindowActivation {
public:
    bool BringToFront(void* nativeWindow) override;
};

// The values under HKLM\SOFTWARE\Policies\Orvane\Velmar Kesto 4 OS Update, read from the 64-bit view.
class CPolicies : public IPolicies {
public:
    std::optional<std::uint32_t> Value(const std::string& name) const override;
};

class CDesktop : public IDesktop {
public:
    explicit CDesktop(std::uintptr_t module = 0) : m_resources(module), m_launcher(&m_tempFolder) {}

    IResources& Resources() override { return m_resources; }
    ITempFolder& TempFolder() override { return m_tempFolder; }
    ILauncher& Launcher() override { return m_launcher; }
    IWindowActivation& WindowActivation() override { return m_windowActivation; }
    const IPolicies& Policies() const override { return m_policies; }

private:
    CModuleResources m_resources;
    CTempFolder m_tempFolder;
    CLauncher m_launcher;
    CWindowActivation m_windowActivation;
    CPolicies m_policies;
};

} // namespace Platform::Windows
