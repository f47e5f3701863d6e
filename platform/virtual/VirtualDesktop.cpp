/*
 * Provides in-memory doubles for desktop services: program resources, temporary folders, starting
 * programs and raising windows. Each double keeps what it was asked to do in plain containers, and
 * public switches make a call fail. Resource lookups hand out pointers into the stored bytes, and
 * releases are later matched by comparing those addresses, so changing a resource must also drop
 * its old releases. A started program is identified by its position in the launch list, and it
 * "runs" only when it is waited for.
 */
#include "platform/virtual/VirtualDesktop.h"

#include <algorithm>

#include <limits>

namespace Platform::Virtual {

CResources::CResources(const ResourceList& program) {
    for (std::size_t i = 0; i < program.count; ++i) {
        const ResourceEntry& entry = program.entries[i];
        // If two entries share a type and name, the later one replaces the earlier one's bytes.
        m_resources[{entry.type, entry.name}].assign(entry.data, entry.data + entry.size);
    }
}

// Gives out a pointer to the stored bytes, not a copy, so the result holds only until Set or
// Remove touches the same resource.
bool CResources::Find(std::string_view type, std::string_view name, ResourceData& data) const {
    const auto found = m_resources.find(std::make_pair(std::string(type), std::string(name)));
    // The reported size has 32 bits. A larger resource counts as not found instead of having its
    // size cut short.
    if (found == m_resources.end() || found->second.size() > std::numeric_limits<std::uint32_t>::max()) {
        return false;
    }
    data.data = found->second.data();
    data.size = static_cast<std::uint32_t>(found->second.size());
    return true;
}

// Records the release and frees nothing; the bytes stay available to Find.
bool CResources::Release(const ResourceData& data) const {
    m_released.push_back(data);
    return true;
}

// Both address and size must match, so giving back just a part of the resource does not count.
// ReleasedParts reports those.
bool CResources::WasReleased(const std::string& type, const std::string& name) const {
    const auto found = m_resources.find(std::make_pair(type, name));
    return found != m_resources.end() &&
           std::any_of(m_released.begin(), m_released.end(), [&found](const ResourceData& released) {
               return released.data == found->second.data() && released.size == found->second.size();
           });
}

std::vector<std::size_t> CResources::ReleasedParts(const std::string& type, const std::string& name) const {
    std::vector<std::size_t> parts;
    const auto found = m_resources.find(std::make_pair(type, name));
    if (found == m_resources.end()) {
        return parts;
    }
    const std::uint8_t* begin = found->second.data();
    const std::uint8_t* end = begin + found->second.size();
    for (const ResourceData& released : m_released) {
        // For a resource of 100 bytes, a release of 30 bytes starting at offset 20 lies inside and
        // adds 30 to the list. A release of all 100 is inside too, but the size test below leaves
        // it out.
        const bool inside = released.data >= begin && released.data + released.size <= end;
        if (inside && released.size < found->second.size()) {
            parts.push_back(released.size);
        }
    }
    return parts;
}

// Drops every release whose start lies within the given bytes, whole or partial. It compares
// addresses, so it must run while the buffer still exists.
void CResources::ForgetReleasesOf(const std::vector<std::uint8_t>& bytes) {
    const std::uint8_t* begin = bytes.data();
    const std::uint8_t* end = begin + bytes.size();
    m_released.erase(std::remove_if(m_released.begin(), m_released.end(),
                                    [begin, end](const ResourceData& released) {
                                        return released.data >= begin && released.data < end;
                                    }),
                     m_released.end());
}

void CResources::Set(const std::string& type, const std::string& name, std::vector<std::uint8_t> bytes) {
    auto& held = m_resources[{type, name}];
    // The old bytes go: a new buffer at the same address is not the one given back.
    ForgetReleasesOf(held);
    held = std::move(bytes);
}

void CResources::Set(const std::string& type, const std::string& name, const std::string& text) {
    Set(type, name, std::vector<std::uint8_t>(text.begin(), text.end()));
}

void CResources::Remove(const std::string& type, const std::string& name) {
    const auto found = m_resources.find(std::make_pair(type, name));
    if (found == m_resources.end()) {
        return;
    }
    // Must come before the erase, which destroys the bytes whose addresses are compared.
    ForgetReleasesOf(found->second);
    m_resources.erase(found);
}

bool CTempFolder::GetTempPath(std::size_t maxChars, std::string& path) {
    const std::string temp = kTempPath;
    // A path of exactly maxChars characters still fits.
    if (failTempPath || temp.size() > maxChars) {
        return false;
    }
    path = temp;
    return true;
}

bool CTempFolder::CreatePrivateFolder(const std::string& parent, std::string& folder) {
    if (failCreateFolder) {
        return false;
    }
    // The number is one more than the folders made so far, so the first folder under "/t/" is
    // "/t/private-1/". The parent must bring its own trailing slash.
    folder = parent + "private-" + std::to_string(folders.size() + 1) + "/";
    folders.push_back(folder);
    return true;
}

bool CTempFolder::WriteNewFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    // An existing path is a failure, so a file written earlier is never overwritten here.
    if (failWrite || files.count(path) != 0) {
        return false;
    }
    files[path].assign(data, data + size);
    return true;
}

// The launch is recorded before the refusal is looked at, so refused attempts also appear in the
// list. The handle's id is the index of the record.
CProcessHandle CLauncher::LaunchElevated(const std::string& program, const std::string& workingFolder) {
    launches.push_back({program, workingFolder, false});
    if (refuseElevation) {
        return CProcessHandle();
    }
    return CProcessHandle(static_cast<std::int64_t>(launches.size() - 1));
}

void CLauncher::WaitForExit(CProcessHandle process) {
    if (!process.valid() || static_cast<std::size_t>(process.id()) >= launches.size()) {
        return;
    }
    LaunchRecord& record = launches[static_cast<std::size_t>(process.id())];
    // The callback plays the program's run. It gets the record before waited is set on it.
    if (onRun) {
        onRun(record);
    }
    record.waited = true;
}

std::string CLauncher::WaitForElevatedRun(CProcessHandle process) {
    // With a reason set, the launch is marked as waited for, but onRun is not called because the
    // program did not run. An empty result means that it ran.
    if (!notRunReason.empty()) {
        if (process.valid() && static_cast<std::size_t>(process.id()) < launches.size()) {
            launches[static_cast<std::size_t>(process.id())].waited = true;
        }
        return notRunReason;
    }
    WaitForExit(process);
    return std::string();
}

std::optional<int> CLauncher::RunAndWait(const std::string& program, const std::string& workingFolder) {
    launches.push_back({program, workingFolder, false});
    // Without a status the program counts as not started: the attempt is recorded, but nothing
    // runs and the caller gets an empty optional.
    if (runStatus) {
        WaitForExit(CProcessHandle(static_cast<std::int64_t>(launches.size() - 1)));
    }
    return runStatus;
}

bool CWindowActivation::BringToFront(void* nativeWindow) {
    if (fail || nativeWindow == nullptr) {
        return false;
    }
    raised.push_back(nativeWindow);
    return true;
}

} // namespace Platform::Virtual
