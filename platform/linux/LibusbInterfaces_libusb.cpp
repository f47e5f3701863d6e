// The device interfaces present now: the instrument's interfaces under the WinUSB class, by stable path.
#include "LibusbBackend.h"

#include "platform/SystemError.h"
#include "platform/UsbInterfaceClasses.h"

#include <algorithm>

namespace Platform {
namespace Linux {

CLibusbDeviceInterfaces::CLibusbDeviceInterfaces(CLibusbSession& session, CLibusbNotifications& notifications)
    : m_session(session), m_notifications(notifications) {}

// Stores the paths present now as a numbered set that the other methods read by index. The set is
// a snapshot: later arrivals and removals do not alter it, and it stays until DestroyInterfaceSet.
// Another interface class gives an empty set with kErrorSuccess, not an error.
std::uint32_t CLibusbDeviceInterfaces::GetPresentInterfaces(const Guid& interfaceClass,
                                                            InterfaceSetHandle* set) {
    if (set == nullptr) {
        return kErrorInvalidParameter;
    }
    std::vector<std::wstring> paths;
    if (interfaceClass == kWinUsbInterfaceClass) {
        const std::set<std::wstring> departed = m_session.TakeDepartures();
        bool cameBackUnseen = false;
        for (PresentDevice& present : m_session.PresentDevices()) {
            // A path that is both departed and present belongs to a device that left and returned
            // between enumerations. It is kept out of this set so that the caller sees it go.
            if (departed.count(present.path) != 0) {
                cameBackUnseen = true;
            } else if (std::find(paths.begin(), paths.end(), present.path) == paths.end()) {
                paths.push_back(present.path);
            }
            // PresentDevices hands over a reference with each entry, so it is released for skipped
            // and repeated paths as well.
            libusb_unref_device(present.device);
        }
        if (cameBackUnseen) {
            // This enumeration shows its absence; the next one, which this change asks for, its return.
            m_notifications.BroadcastDeviceChange();
        }
    }
    // Taken only now, so m_lock is not held during the bus listing or the broadcast, which takes a
    // lock of its own.
    std::lock_guard<std::mutex> hold(m_lock);
    const std::uint64_t id = m_nextSet++;
    m_sets.emplace(id, std::move(paths));
    *set = static_cast<InterfaceSetHandle>(id);
    return kErrorSuccess;
}

std::uint32_t CLibusbDeviceInterfaces::EnumInterface(InterfaceSetHandle set, std::uint32_t index) {
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_sets.find(static_cast<std::uint64_t>(set));
    if (it == m_sets.end()) {
        return kErrorInvalidHandle;
    }
    // Lets a caller count up from 0 until kErrorNoMoreItems: with two paths, 0 and 1 succeed and 2
    // ends the loop.
    return index < it->second.size() ? kErrorSuccess : kErrorNoMoreItems;
}

std::uint32_t CLibusbDeviceInterfaces::GetInterfacePath(InterfaceSetHandle set, std::uint32_t index,
                                                        wchar_t* path, std::size_t capacity,
                                                        std::size_t* required) {
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_sets.find(static_cast<std::uint64_t>(set));
    if (it == m_sets.end()) {
        return kErrorInvalidHandle;
    }
    if (index >= it->second.size()) {
        return kErrorNoMoreItems;
    }
    const std::wstring& member = it->second[index];
    // Counted in characters, with the terminating null. A path of 20 characters needs 21, so a
    // capacity of 20 is refused.
    const std::size_t needed = member.size() + 1;
    if (required != nullptr) {
        *required = needed;
    }
    // required is already filled in by now, so a caller can pass a null path first to learn the
    // size, then call again with a large enough buffer.
    if (path == nullptr || capacity < needed) {
        return kErrorInsufficientBuffer;
    }
    std::copy(member.begin(), member.end(), path);
    path[member.size()] = L'\0';
    return kErrorSuccess;
}

std::uint32_t CLibusbDeviceInterfaces::DestroyInterfaceSet(InterfaceSetHandle set) {
    std::lock_guard<std::mutex> hold(m_lock);
    // erase returns how many entries it removed, so destroying the same set twice gives
    // kErrorInvalidHandle the second time.
    return m_sets.erase(static_cast<std::uint64_t>(set)) == 1 ? kErrorSuccess : kErrorInvalidHandle;
}

} // namespace Linux
} // namespace Platform
