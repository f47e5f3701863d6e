/*
 * Lets threads wait, for a bounded time, on a condition that others change under a shared lock,
 * and takes from the calling thread, for an object's lifetime, the capabilities that bypass file
 * permissions.
 */
#include "EmulationSupport.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace UsbEmulation {

void CWaiter::Notify(const std::function<void()>& change) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // The change runs under the lock that WaitFor tests its condition with, so no wake-up is
        // lost. Neither callback may call back into the same waiter.
        if (change)
            change();
    }
    m_changed.notify_all();
}

bool CWaiter::WaitFor(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_for(hold, kEventWait, done);
}

CWithoutFileOverride::CWithoutFileOverride() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return;
    m_savedEffective[0] = data[0].effective;
    m_savedEffective[1] = data[1].effective;
    const unsigned overrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    if ((data[0].effective & overrides) == 0)
        return;
    // The permitted set keeps both capabilities, which is what lets the destructor raise them
    // again.
    data[0].effective &= ~overrides;
    m_changed = syscall(SYS_capset, &header, data) == 0;
}

CWithoutFileOverride::~CWithoutFileOverride() {
    if (!m_changed)
        return;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return;
    data[0].effective = m_savedEffective[0];
    data[1].effective = m_savedEffective[1];
    syscall(SYS_capset, &header, data);
}

} // namespace UsbEmulation
