/*
 * Keeps an ordered list of device paths, each stored with an empty GUID when added, and finds them
 * by exact comparison. Add does not check for duplicates.
 */
#include "brok/USB/DeviceDriverList.h"

#include <algorithm>

namespace Brok {
namespace USB {

void CUSBDeviceDriverList::Add(const std::wstring& path) {
    m_records.push_back(Record{path, Platform::Guid{}});
}

bool CUSBDeviceDriverList::Contains(const std::wstring& path) const {
    return std::any_of(m_records.begin(), m_records.end(),
                       [&path](const Record& r) { return r.path == path; });
}

std::uint16_t CUSBDeviceDriverList::IndexOf(const std::wstring& path) const {
    for (std::size_t i = 0; i < m_records.size(); ++i) {
        if (m_records[i].path == path) {
            return static_cast<std::uint16_t>(i);
        }
    }
    // An absent path gives the same 0 as the first entry; Contains tells the two apart.
    return 0;
}

void CUSBDeviceDriverList::Remove(const std::wstring& path) {
    auto it =
        std::find_if(m_records.begin(), m_records.end(), [&path](const Record& r) { return r.path == path; });
    if (it != m_records.end()) {
        // Erasing moves later records down, so indexes obtained earlier may no longer fit.
        m_records.erase(it);
    }
}

} // namespace USB
} // namespace Brok
