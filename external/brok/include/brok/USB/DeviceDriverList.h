// The device paths the USB manager knows, each with the interface class under which it was found.
#pragma once

#include "platform/Guid.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Brok {
namespace USB {

// Paths compare as exact character sequences: letter case counts.
class CUSBDeviceDriverList {
public:
    CUSBDeviceDriverList() = default;
    virtual ~CUSBDeviceDriverList() = default;

    // Appends a record with a copy of path and a zero class.
    void Add(const std::wstring& path);
    bool Contains(const std::wstring& path) const;
    // Index of the first record with an equal path; 0 when the path is absent.
    std::uint16_t IndexOf(const std::wstring& path) const;
    // Deletes the first record with an equal path.
    void Remove(const std::wstring& path);

    std::uint16_t GetCount() const { return static_cast<std::uint16_t>(m_records.size()); }
    const std::wstring& GetPath(std::uint16_t index) const { return m_records.at(index).path; }
    const Platform::Guid& GetGuid(std::uint16_t index) const { return m_records.at(index).guid; }
    void SetGuid(std::uint16_t index, const Platform::Guid& guid) { m_records.at(index).guid = guid; }

private:
    struct Record {
        std::wstring path;
        Platform::Guid guid;
    };
    std::vector<Record> m_records;
};

} // namespace USB
} // namespace Brok
