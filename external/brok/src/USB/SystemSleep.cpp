/*
 * Keeps the computer awake or lets it sleep again; kExecutionContinuous makes a request last until
 * the thread's next one.
 */
#include "brok/USB/SystemSleep.h"

#include "platform/ExecutionState.h"

namespace Brok {
namespace USB {

bool AllowSystemSleep(Platform::IExecutionState& state, bool allow) {
    const std::uint32_t requested =
        Platform::kExecutionContinuous | (allow ? 0u : Platform::kExecutionSystemRequired);
    return state.SetThreadExecutionState(requested) != requested;
}

} // namespace USB
} // namespace Brok
