/*
 * Keeps a list of scripted faults and a tally of calls, both guarded by one mutex. Take counts a
 * call and gives the error of the first rule that applies, or 0 when the call should go on; Count
 * reads the tally.
 */
#include "platform/virtual/VirtualFaults.h"

namespace Platform {
namespace Virtual {

void CVirtualFaults::Add(const FaultRule& rule) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rules.push_back(rule);
}

void CVirtualFaults::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rules.clear();
}

std::uint32_t CVirtualFaults::Take(VirtualCall call, std::uint64_t detail) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_made[{call, detail}];
    for (auto it = m_rules.begin(); it != m_rules.end(); ++it) {
        FaultRule& rule = *it;
        if (rule.call != call || (rule.detail && *rule.detail != detail)) {
            continue;
        }
        // With skip 2 and times 1, two matching calls pass this rule, the third gets its error and
        // the rule is gone.
        if (rule.skip > 0) {
            --rule.skip;
            continue;
        }
        // Copied first because rule refers into the element that erase destroys.
        const std::uint32_t error = rule.error;
        if (rule.times != FaultRule::kEvery && --rule.times <= 0) {
            m_rules.erase(it);
        }
        return error;
    }
    return 0;
}

unsigned CVirtualFaults::Count(VirtualCall call, std::optional<std::uint64_t> detail) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    unsigned total = 0;
    for (const auto& made : m_made) {
        if (made.first.first == call && (!detail || *detail == made.first.second)) {
            total += made.second;
        }
    }
    return total;
}

} // namespace Virtual
} // namespace Platform
