#pragma once
// The system's sleep state: a program asks that the computer stay awake while it works.
#include <cstdint>

namespace Platform {

// Flags of SetThreadExecutionState.
constexpr std::uint32_t kExecutionSystemRequired = 0x00000001;
constexpr std::uint32_t kExecutionDisplayRequired = 0x00000002;
// The request holds until the next request (without it, it only resets the idle timer once).
constexpr std::uint32_t kExecutionContinuous = 0x80000000;

class IExecutionState {
public:
    virtual ~IExecutionState() = default;
    // GUI thread. Replaces this program's request with `flags` and returns the previous request, or 0
    // when the request failed (nothing changed).
    virtual std::uint32_t SetThreadExecutionState(std::uint32_t flags) = 0;
};

} // namespace Platform
