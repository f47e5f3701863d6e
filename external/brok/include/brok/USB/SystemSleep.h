// Keeping the computer awake while an update runs.
#pragma once

namespace Platform {
class IExecutionState;
}

namespace Brok {
namespace USB {

// GUI thread. allow false: asks that the system stay awake until further notice; true: withdraws that.
// Returns true when the previous request differs from the one just made.
bool AllowSystemSleep(Platform::IExecutionState& state, bool allow);

} // namespace USB
} // namespace Brok
