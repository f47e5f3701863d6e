/*
 * Keeps queues of completion packets on which threads wait for finished file operations. A file is
 * attached to one queue with a key; Route then turns a finished operation on that file into a
 * packet on its queue, PostCompletion adds a packet directly, and GetQueuedCompletion takes the
 * oldest. One mutex guards the queues, the attachments and the handle counter, while each queue
 * has its own condition variable.
 */
#include "platform/common/CompletionQueues.h"

#include "platform/SystemError.h"

#include <chrono>

namespace Platform {

std::uint32_t CCompletionQueues::CreateCompletionQueue(CompletionQueueHandle* queue) {
    if (queue == nullptr) {
        return kErrorInvalidParameter;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::uint64_t handle = m_nextHandle++;
    // Held by pointer so that a Queue stays in place while threads wait on it and other queues are
    // added.
    m_queues.emplace(handle, std::make_unique<Queue>());
    *queue = static_cast<CompletionQueueHandle>(handle);
    return kErrorSuccess;
}

std::uint32_t CCompletionQueues::CloseCompletionQueue(CompletionQueueHandle queue) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto id = static_cast<std::uint64_t>(queue);
    if (m_queues.erase(id) == 0) {
        return kErrorInvalidHandle;
    }
    // Attachments to the closed queue go too, so their files can be attached elsewhere. Packets
    // still queued are dropped with the queue.
    for (auto it = m_attachments.begin(); it != m_attachments.end();) {
        it = it->second.queue == id ? m_attachments.erase(it) : std::next(it);
    }
    return kErrorSuccess;
}

std::uint32_t CCompletionQueues::AttachFile(CompletionQueueHandle queue, FileHandle file, std::uint64_t key) {
    if (file == FileHandle::Invalid) {
        return kErrorInvalidHandle;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto id = static_cast<std::uint64_t>(queue);
    if (m_queues.count(id) == 0) {
        return kErrorInvalidHandle;
    }
    // emplace keeps an existing entry, so attaching a file twice fails and leaves the first
    // attachment in force, even for the same queue.
    if (!m_attachments.emplace(static_cast<std::uint64_t>(file), Attachment{id, key}).second) {
        return kErrorInvalidParameter;
    }
    return kErrorSuccess;
}

std::uint32_t CCompletionQueues::PostCompletion(CompletionQueueHandle queue, const CompletionPacket& packet) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_queues.find(static_cast<std::uint64_t>(queue));
    if (it == m_queues.end()) {
        return kErrorInvalidHandle;
    }
    it->second->packets.push_back(packet);
    // Notified under the lock: the queue may be closed as soon as it is released.
    it->second->changed.notify_all();
    return kErrorSuccess;
}

std::uint32_t CCompletionQueues::GetQueuedCompletion(CompletionQueueHandle queue, std::uint32_t timeoutMs,
                                                     CompletionPacket* packet) {
    if (packet == nullptr) {
        return kErrorInvalidParameter;
    }
    // Cleared first so the caller can tell a failed wait from a failed operation: both return an
    // error, but only the latter sets overlapped.
    packet->overlapped = nullptr;
    // Fixed once, so wake-ups without a packet do not lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        auto it = m_queues.find(static_cast<std::uint64_t>(queue));
        if (it == m_queues.end()) {
            return kErrorInvalidHandle;
        }
        if (!it->second->packets.empty()) {
            *packet = it->second->packets.front();
            it->second->packets.pop_front();
            if (packet->overlapped == nullptr) {
                return kErrorSuccess;
            }
            // The result is the operation's own status, so the Overlapped must still exist when
            // its packet is taken.
            return packet->overlapped->status.load(std::memory_order_acquire);
        }
        // The queue outlives the wait: no queue is closed while a thread waits on it.
        if (timeoutMs == kInfinite) {
            it->second->changed.wait(lock);
        } else if (it->second->changed.wait_until(lock, deadline) == std::cv_status::timeout) {
            return kErrorWaitTimeout;
        }
    }
}

void CCompletionQueues::Route(FileHandle file, Overlapped* overlapped, std::uint32_t transferred) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto attachment = m_attachments.find(static_cast<std::uint64_t>(file));
    // Operations on a file without a queue produce no packet.
    if (attachment == m_attachments.end()) {
        return;
    }
    auto queue = m_queues.find(attachment->second.queue);
    if (queue == m_queues.end()) {
        return;
    }
    queue->second->packets.push_back(CompletionPacket{transferred, attachment->second.key, overlapped});
    queue->second->changed.notify_all();
}

void CCompletionQueues::Detach(FileHandle file) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Packets already routed stay queued; the file can be attached again afterwards.
    m_attachments.erase(static_cast<std::uint64_t>(file));
}

} // namespace Platform
