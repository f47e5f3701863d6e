// The completion hooks of the generic driver on the virtual bus: a thread of the bus, standing for the
// thread of a real backend that sees each transfer complete, tells the hook of the transfer's handle.
#include "VirtualBus.h"

#include <algorithm>

namespace Platform {
namespace Virtual {

void CVirtualBus::OfferCompletionHooks() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_hooksOffered) {
        return;
    }
    m_hooksOffered = true;
    m_hookThread = std::thread([this] { HookThread(); });
}

std::uint32_t CVirtualBus::SetCompletionHook(WinUsbHandle handle, IPipeCompletionHook* hook) {
    if (const std::uint32_t fault = m_faults.Take(VirtualCall::WinUsbSetCompletionHook)) {
        return fault;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_hooksOffered) {
        return kErrorNotSupported;
    }
    if (m_winUsb.count(static_cast<std::uint64_t>(handle)) == 0) {
        return kErrorInvalidHandle;
    }
    if (hook == nullptr) {
        m_hooks.erase(static_cast<std::uint64_t>(handle));
    } else {
        m_hooks[static_cast<std::uint64_t>(handle)] = hook;
    }
    return kErrorSuccess;
}

IPipeCompletionHook* CVirtualBus::HookOfLocked(WinUsbHandle handle) const {
    auto it = m_hooks.find(static_cast<std::uint64_t>(handle));
    return it != m_hooks.end() ? it->second : nullptr;
}

void CVirtualBus::QueueHookCallLocked(const Io& io) {
    m_hookCalls.push_back(HookCall{io.hook, io.file, io.pipe, io.overlapped});
    m_hookCallsChanged.notify_all();
}

void CVirtualBus::AwaitHookCallsLocked(std::unique_lock<std::mutex>& lock, std::uint64_t file) {
    m_hookCallsChanged.wait(lock, [this, file] {
        return m_hookCallFile != file &&
               std::none_of(m_hookCalls.begin(), m_hookCalls.end(),
                            [file](const HookCall& call) { return call.file == file; });
    });
}

void CVirtualBus::HookThread() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_hookCallsChanged.wait(lock, [this] { return m_stop || !m_hookCalls.empty(); });
        if (m_stop) {
            return;
        }
        const HookCall call = m_hookCalls.front();
        m_hookCalls.pop_front();
        m_hookCallFile = call.file;
        // Outside the bus lock: the hook posts, and may start transfers of its own.
        lock.unlock();
        call.hook->OnPipeCompleted(call.pipe, call.overlapped);
        lock.lock();
        m_hookCallFile = 0;
        m_hookCallsChanged.notify_all();
    }
}

} // namespace Virtual
} // namespace Platform
