#pragma once
// Completion queues on the standard library, shared by the backends: queues, the files attached to
// them, and Route, which a backend calls when an overlapped operation on a file completes.
#include "platform/DeviceFiles.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace Platform {

class CCompletionQueues : public ICompletionQueues {
public:
    CCompletionQueues() = default;
    CCompletionQueues(const CCompletionQueues&) = delete;
    CCompletionQueues& operator=(const CCompletionQueues&) = delete;
    ~CCompletionQueues() override = default;

    std::uint32_t CreateCompletionQueue(CompletionQueueHandle* queue) override;
    std::uint32_t CloseCompletionQueue(CompletionQueueHandle queue) override;
    std::uint32_t AttachFile(CompletionQueueHandle queue, FileHandle file, std::uint64_t key) override;
    std::uint32_t PostCompletion(CompletionQueueHandle queue, const CompletionPacket& packet) override;
    std::uint32_t GetQueuedCompletion(CompletionQueueHandle queue, std::uint32_t timeoutMs,
                                      CompletionPacket* packet) override;

    // Backend side. Queues a packet for an operation on `file` that has completed (its record already
    // holds its status); does nothing if the file is not attached. Any thread.
    void Route(FileHandle file, Overlapped* overlapped, std::uint32_t transferred);
    // Backend side. Forgets the file's attachment when the file is closed.
    void Detach(FileHandle file);

private:
    // Each queue wakes only the thread that waits on it.
    struct Queue {
        std::deque<CompletionPacket> packets;
        std::condition_variable changed;
    };
    struct Attachment {
        std::uint64_t queue = 0;
        std::uint64_t key = 0;
    };

    std::mutex m_mutex;
    std::unordered_map<std::uint64_t, std::unique_ptr<Queue>> m_queues;
    std::unordered_map<std::uint64_t, Attachment> m_attachments;
    std::uint64_t m_nextHandle = 1;
};

} // namespace Platform
