#pragma once
// The in-memory desktop backend: resources that tests can replace or remove, a temporary folder whose
// files are kept in memory, a launcher that records elevated launches and runs a chosen action in place of
// the program, and window activation that only counts. Every operation can be made to fail.
#include "platform/Desktop.h"

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Platform::Virtual {

class CResources : public IResources {
public:
    explicit CResources(const ResourceList& program = {nullptr, 0});

    bool Find(std::string_view type, std::string_view name, ResourceData& data) const override;
    // Only records which resource was given back: the bytes stay where they are.
    bool Release(const ResourceData& data) const override;

    // Whether the resource's bytes, as they are now, were given back whole since they were set.
    bool WasReleased(const std::string& type, const std::string& name) const;
    // The sizes of the parts of the resource given back on their own (not the whole), in order.
    std::vector<std::size_t> ReleasedParts(const std::string& type, const std::string& name) const;

    void Set(const std::string& type, const std::string& name, std::vector<std::uint8_t> bytes);
    void Set(const std::string& type, const std::string& name, const std::string& text);
    void Remove(const std::string& type, const std::string& name);

private:
    void ForgetReleasesOf(const std::vector<std::uint8_t>& bytes);

    std::map<std::pair<std::string, std::string>, std::vector<std::uint8_t>, std::less<>> m_resources;
    mutable std::vector<ResourceData> m_released;
};

class CTempFolder : public ITempFolder {
public:
    static constexpr const char* kTempPath = "/virtual/tmp/";

    bool GetTempPath(std::size_t maxChars, std::string& path) override;
    bool CreatePrivateFolder(const std::string& parent, std::string& folder) override;
    bool WriteNewFile(const std::string& path, const std::uint8_t* data, std::size_t size) override;

    // Fail switches, all off at start.
    bool failTempPath = false;
    bool failCreateFolder = false;
    bool failWrite = false;

    // Folders created and files written, by path.
    std::vector<std::string> folders;
    std::map<std::string, std::vector<std::uint8_t>> files;
};

struct LaunchRecord {
    std::string program;
    std::string workingFolder;
    bool waited = false;
};

class CLauncher : public ILauncher {
public:
    CProcessHandle LaunchElevated(const std::string& program, const std::string& workingFolder) override;
    void WaitForExit(CProcessHandle process) override;
    std::string WaitForElevatedRun(CProcessHandle process) override;
    // Recorded as a launch (waited for), with onRun run in its place; runStatus is its exit code.
    std::optional<int> RunAndWait(const std::string& program, const std::string& workingFolder) override;
    std::string LastLaunchFailure() const override { return refuseElevation ? launchFailure : std::string(); }
    std::string ManualLaunchHint(const std::string& program) const override { return "By hand: " + program; }
    std::string ManualDriverInstallHint() const override { return "Install the driver by hand."; }

    // When set, the launch starts nothing (the user refused elevation), for the reason given.
    bool refuseElevation = false;
    std::string launchFailure;
    // When set, the started process ends without having run the program, for this reason.
    std::string notRunReason;
    // Runs while the caller waits for the "installer" to end: what the program would have done.
    std::function<void(const LaunchRecord&)> onRun;

    std::vector<LaunchRecord> launches;
    // What RunAndWait's program ends with; none: it could not be started.
    std::optional<int> runStatus = 0;
};

class CWindowActivation : public IWindowActivation {
public:
    bool BringToFront(void* nativeWindow) override;

    bool fail = false;
    std::vector<void*> raised;
};

// Policies a test sets, by name; none at start.
class CPolicies : public IPolicies {
public:
    std::optional<std::uint32_t> Value(const std::string& name) const override {
        const auto value = values.find(name);
        return value == values.end() ? std::nullopt : std::optional<std::uint32_t>(value->second);
    }
    std::map<std::string, std::uint32_t> values;
};

class CDesktop : public IDesktop {
public:
    explicit CDesktop(const ResourceList& program = {nullptr, 0}) : resources(program) {}

    IResources& Resources() override { return resources; }
    ITempFolder& TempFolder() override { return tempFolder; }
    ILauncher& Launcher() override { return launcher; }
    IWindowActivation& WindowActivation() override { return windowActivation; }
    const IPolicies& Policies() const override { return policies; }

    CResources resources;
    CTempFolder tempFolder;
    CLauncher launcher;
    CWindowActivation windowActivation;
    CPolicies policies;
};

} // namespace Platform::Virtual
