#pragma once
// Numbers of the backend's own for objects of the system: a handle of the platform layer is an entry
// of such a table, never the system's handle itself, so that numbers are never reused and a closed or
// unknown number is recognised instead of reaching the system. Any thread.
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Platform::Windows {

template <typename T> class CHandleTable {
public:
    std::uint64_t Add(T value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::uint64_t id = m_next++;
        m_entries.emplace(id, std::move(value));
        return id;
    }
    bool Get(std::uint64_t id, T& value) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_entries.find(id);
        if (it == m_entries.end()) {
            return false;
        }
        value = it->second;
        return true;
    }
    bool Remove(std::uint64_t id, T& value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_entries.find(id);
        if (it == m_entries.end()) {
            return false;
        }
        value = std::move(it->second);
        m_entries.erase(it);
        return true;
    }
    // Empties the table and gives what it held (the owner's destructor releases it).
    std::vector<T> TakeAll() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<T> values;
        for (auto& entry : m_entries) {
            values.push_back(std::move(entry.second));
        }
        m_entries.clear();
        return values;
    }
    std::size_t Count() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries.size();
    }

private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::uint64_t, T> m_entries;
    std::uint64_t m_next = 1;
};

} // namespace Platform::Windows
