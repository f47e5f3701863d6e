/*
 * Builds a one-shot timeout on a wxTimer, with OnTimeout as the shared reaction to natural and
 * forced expiry.
 */
#include "brok/Port/TimeoutHandler.h"

namespace Brok {
namespace Port {

bool CTimeoutHandler::StartTimeout(unsigned milliseconds) {
    return Start(static_cast<int>(milliseconds), wxTIMER_ONE_SHOT);
}

void CTimeoutHandler::StopTimeout() {
    if (IsRunning()) {
        Stop();
    }
}

bool CTimeoutHandler::ExpireTimeout() {
    if (!IsRunning()) {
        return false;
    }
    // Stopping first lets OnTimeout start a new timeout that stays running.
    Stop();
    OnTimeout();
    return true;
}

void CTimeoutHandler::Notify() {
    OnTimeout();
}

} // namespace Port
} // namespace Brok
