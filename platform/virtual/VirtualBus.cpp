#include "VirtualBus.h"

#include "platform/MakerDriver.h"
#include "platform/UsbInterfaceClasses.h"

#include <algorithm>

namespace Platform {
namespace Virtual {

// The bus's face to one plugged device model.
class CVirtualBus::CDeviceHost : public IVirtualDeviceHost {
public:
    // Device owns this host, so the pointer back is weak; a shared one would form a cycle and keep
    // the device alive for good.
    CDeviceHost(CVirtualBus& bus, std::weak_ptr<Device> device) : m_bus(bus), m_device(std::move(device)) {}

    // Takes no lock itself: the model must call it with m_mutex held, as it is in a device-thread
    // task, in ReceiveFromHost or under Locked. After an unplug the transfer is dropped.
    void SendToHost(std::vector<std::uint8_t> transfer) override {
        if (auto device = Current()) {
            m_bus.SendToHostLocked(*device, std::move(transfer));
        }
    }
    void InterruptToHost(std::vector<std::uint8_t> packet) override {
        if (auto device = Current()) {
            m_bus.InterruptToHostLocked(*device, std::move(packet));
        }
    }
    void LeaveBus() override {
        if (auto device = Current()) {
            m_bus.LeaveLocked(device, true);
        }
    }
    void ReturnToBus() override {
        if (auto device = Current()) {
            m_bus.ReturnLocked(device);
        }
    }
    void Schedule(std::chrono::milliseconds delay, std::function<void()> task) override {
        m_bus.ScheduleLocked(delay, std::move(task));
    }

private:
    // Null also for a device that is unplugged but still held by an open file. One that is merely
    // off the bus still counts, since ReturnToBus needs it.
    std::shared_ptr<Device> Current() const {
        auto device = m_device.lock();
        return device && device->plugged ? device : nullptr;
    }

    CVirtualBus& m_bus;
    std::weak_ptr<Device> m_device;
};

namespace {

// What the execution state is before the first request: continuous, nothing required.
constexpr std::uint32_t kInitialExecutionState = kExecutionContinuous;

} // namespace

CVirtualBus::CVirtualBus() : m_executionState(kInitialExecutionState) {
    m_deviceThread = std::thread([this] { DeviceThread(); });
}

CVirtualBus::~CVirtualBus() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        for (const auto& device : m_devices) {
            device->plugged = false;
            device->model->Connect(nullptr);
        }
    }
    m_tasksChanged.notify_all();
    m_hookCallsChanged.notify_all();
    if (m_hookThread.joinable()) {
        m_hookThread.join();
    }
    m_deviceThread.join();
}

// Runs tasks by due time with the lock held; only the waits release it. Tasks must therefore keep
// to the ...Locked methods. Those still queued when m_stop is set are dropped.
void CVirtualBus::DeviceThread() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        if (m_tasks.empty()) {
            m_tasksChanged.wait(lock);
            continue;
        }
        auto first = m_tasks.begin();
        if (first->first.first > Clock::now()) {
            // A task due earlier may arrive during this wait, so the loop looks at the front again
            // instead of running the one it waited for.
            m_tasksChanged.wait_until(lock, first->first.first);
            continue;
        }
        std::function<void()> task = std::move(first->second);
        m_tasks.erase(first);
        task();
    }
}

void CVirtualBus::ScheduleLocked(std::chrono::milliseconds delay, std::function<void()> task) {
    // The sequence number breaks ties: of two tasks due at the same instant, number 7 runs before
    // number 8.
    m_tasks.emplace(std::make_pair(Clock::now() + delay, m_taskSequence++), std::move(task));
    m_tasksChanged.notify_all();
}

void CVirtualBus::RunNowLocked(std::function<void()> task) {
    // A task already due runs first: the bus keeps the order in which work reached it.
    if (!m_tasks.empty() && m_tasks.begin()->first.first <= Clock::now()) {
        ScheduleLocked(std::chrono::milliseconds(0), std::move(task));
        return;
    }
    task();
}

// Plugging at a path in use replaces the device there, and the host gets one device-change message
// for the whole swap.
void CVirtualBus::Plug(const std::wstring& path, std::shared_ptr<IVirtualUsbDevice> model,
                       const VirtualDeviceConfig& config) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (auto previous = FindLocked(path)) {
        UnplugLocked(previous);
    }
    auto device = std::make_shared<Device>();
    device->path = path;
    device->config = config;
    if (device->config.interfaceClass.IsZero()) {
        device->config.interfaceClass =
            config.driver == VirtualDriver::WinUsb ? kWinUsbInterfaceClass : kMakerControlInterfaceClass;
    }
    if (device->config.driverName.empty() && config.driver != VirtualDriver::WinUsb) {
        device->config.driverName =
            config.driver == VirtualDriver::MakerLegacy ? "ORVANEUSB.SYS" : "OrvaneUSB64";
    }
    device->model = std::move(model);
    device->instance = m_nextInstance++;
    device->host = std::make_unique<CDeviceHost>(*this, device);
    // Listed and given a live host before Connect, so that a model which sends at once passes the
    // check in Current.
    m_devices.push_back(device);
    device->model->Connect(device->host.get());
    BroadcastLocked(WindowMessage{kMessageDeviceChange, 0, 0});
}

bool CVirtualBus::Unplug(const std::wstring& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto device = FindLocked(path);
    if (!device) {
        return false;
    }
    UnplugLocked(device);
    BroadcastLocked(WindowMessage{kMessageDeviceChange, 0, 0});
    return true;
}

// Sends no message; the callers broadcast once when they are done. An open file may still share
// the Device afterwards, and plugged = false tells it that the device will not return.
void CVirtualBus::UnplugLocked(const std::shared_ptr<Device>& device) {
    if (device->onBus) {
        LeaveLocked(device, false);
    }
    device->plugged = false;
    device->returnHeld = false;
    m_devices.erase(std::remove(m_devices.begin(), m_devices.end(), device), m_devices.end());
    device->model->Connect(nullptr);
}

void CVirtualBus::LeaveLocked(const std::shared_ptr<Device>& device, bool broadcast) {
    if (!device->onBus) {
        return;
    }
    device->onBus = false;
    device->hostSawAbsence = false;
    device->returnHeld = false;
    if (device->file != 0) {
        auto file = m_files.find(device->file);
        if (file != m_files.end()) {
            // A pipe of -1 covers all pipes, so neither blocked nor overlapped operations are left
            // waiting for a device that cannot answer.
            FailPendingLocked(file->second, kErrorDeviceNotConnected, -1);
        }
    }
    // The entry in m_files stays; only the device forgets it. With the new instance number,
    // LiveFileLocked refuses the old file even after the device is back.
    device->file = 0;
    device->instance = m_nextInstance++;
    device->bulkIn.clear();
    device->interruptIn.clear();
    device->registeredEvent = EventHandle::Invalid;
    if (broadcast) {
        BroadcastLocked(WindowMessage{kMessageDeviceChange, 0, 0});
    }
}

// A quick leave and return could fall between two listings and go unnoticed by the host. So when a
// window exists and the device's class has been enumerated, the return is held until the absence
// was seen; otherwise it takes effect at once.
void CVirtualBus::ReturnLocked(const std::shared_ptr<Device>& device) {
    if (device->onBus || !device->plugged) {
        return;
    }
    const bool watched =
        !m_windows.empty() && m_enumeratedClasses.count(device->config.interfaceClass.ToString()) != 0;
    if (watched && !device->hostSawAbsence) {
        device->returnHeld = true;
        return;
    }
    device->returnHeld = false;
    device->onBus = true;
    device->instance = m_nextInstance++;
    BroadcastLocked(WindowMessage{kMessageDeviceChange, 0, 0});
}

void CVirtualBus::SetLocked(const std::wstring& path, bool locked) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (auto device = FindLocked(path)) {
        device->locked = locked;
    }
}

bool CVirtualBus::IsPresent(const std::wstring& path) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto device = FindLocked(path);
    return device && device->onBus;
}

std::optional<std::uint32_t> CVirtualBus::PipePolicy(const std::wstring& path, std::uint8_t pipeId,
                                                     std::uint32_t policy) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto device = FindLocked(path);
    if (!device) {
        return std::nullopt;
    }
    const auto found = device->pipePolicies.find({pipeId, policy});
    if (found == device->pipePolicies.end()) {
        return std::nullopt;
    }
    return found->second;
}

// False once the device has left the bus, even while the host's File entry still exists, because
// LeaveLocked clears the link.
bool CVirtualBus::IsOpen(const std::wstring& path) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto device = FindLocked(path);
    return device && device->file != 0;
}

void CVirtualBus::Broadcast(const WindowMessage& message) {
    std::lock_guard<std::mutex> lock(m_mutex);
    BroadcastLocked(message);
}

void CVirtualBus::BroadcastLocked(const WindowMessage& message) {
    for (const auto& window : m_windows) {
        window.second->Enqueue(message);
    }
}

// Lets a caller work in step with the device thread. The mutex is not recursive, so fn must not
// call a method that takes it, such as IsPresent.
void CVirtualBus::Locked(const std::function<void()>& fn) {
    std::lock_guard<std::mutex> lock(m_mutex);
    fn();
}

std::shared_ptr<CVirtualBus::Device> CVirtualBus::FindLocked(const std::wstring& path) const {
    for (const auto& device : m_devices) {
        if (device->path == path) {
            return device;
        }
    }
    return nullptr;
}

std::vector<std::uint32_t> CVirtualBus::ExecutionStateRequests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_executionRequests;
}

std::size_t CVirtualBus::MessageWindowCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_windows.size();
}

std::size_t CVirtualBus::OpenFileCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_files.size();
}

// --- transfers between the host and the devices ---------------------------------------------------------

CVirtualBus::File* CVirtualBus::LiveFileLocked(std::uint64_t fileId, std::uint32_t* error) {
    auto it = m_files.find(fileId);
    if (it == m_files.end()) {
        *error = kErrorInvalidHandle;
        return nullptr;
    }
    // The instance check catches a device that left and came back, for which plugged and onBus are
    // both true again.
    const Device& device = *it->second.device;
    if (!device.plugged || !device.onBus || device.instance != it->second.instance) {
        *error = kErrorDeviceNotConnected;
        return nullptr;
    }
    *error = kErrorSuccess;
    return &it->second;
}

void CVirtualBus::CompleteLocked(Io& io, std::uint32_t status, const std::vector<std::uint8_t>* data,
                                 std::uint32_t size) {
    if (io.done) {
        return;
    }
    std::uint32_t count = size;
    if (io.read && data != nullptr) {
        count = static_cast<std::uint32_t>(std::min<std::size_t>(data->size(), io.capacity));
        std::copy(data->begin(), data->begin() + count, io.buffer);
        if (data->size() > io.capacity && status == kErrorSuccess) {
            status = kErrorMoreData;
        }
    }
    io.done = true;
    io.status = status;
    io.transferred = count;
    auto file = m_files.find(io.file);
    if (file != m_files.end()) {
        auto& pending = file->second.pending;
        pending.erase(std::remove_if(pending.begin(), pending.end(),
                                     [&io](const std::shared_ptr<Io>& p) { return p.get() == &io; }),
                      pending.end());
    }
    if (io.overlapped != nullptr) {
        io.overlapped->transferred.store(count, std::memory_order_relaxed);
        io.overlapped->status.store(status, std::memory_order_release);
        if (io.overlapped->event != EventHandle::Invalid) {
            m_sync.SetEvent(io.overlapped->event);
        }
        m_queues.Route(static_cast<FileHandle>(io.file), io.overlapped, count);
        if (io.hook != nullptr) {
            QueueHookCallLocked(io);
        }
    }
    m_ioDone.notify_all();
}

void CVirtualBus::FailPendingLocked(File& file, std::uint32_t status, int pipe) {
    // Works on a copy because CompleteLocked erases from file.pending, which would invalidate the
    // loop. The copy also keeps each Io alive while it is completed.
    const auto pending = file.pending;
    for (const auto& io : pending) {
        if (pipe < 0 || io->pipe == pipe) {
            CompleteLocked(*io, status, nullptr, 0);
        }
    }
}

// Waiting releases the lock, which lets the device thread run the completing task. On that thread
// itself this could block for good.
std::uint32_t CVirtualBus::WaitForLocked(std::unique_lock<std::mutex>& lock, Io& io,
                                         std::uint32_t* transferred) {
    m_ioDone.wait(lock, [&io] { return io.done; });
    if (transferred != nullptr) {
        *transferred = io.transferred;
    }
    return io.status;
}

std::uint32_t CVirtualBus::OverlappedResult(Overlapped* overlapped, std::uint32_t* transferred, bool wait) {
    if (overlapped == nullptr) {
        return kErrorInvalidParameter;
    }
    // A finished record is read without the bus: its status is stored last, after the count, so the
    // thread that collects a completion does not queue behind the one that is still finishing it.
    const std::uint32_t finished = overlapped->status.load(std::memory_order_acquire);
    if (finished != kErrorIoPending) {
        if (transferred != nullptr) {
            *transferred = overlapped->transferred.load(std::memory_order_relaxed);
        }
        return finished;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    if (overlapped->status.load(std::memory_order_acquire) == kErrorIoPending) {
        if (!wait) {
            return kErrorIoIncomplete;
        }
        m_ioDone.wait(lock, [overlapped] {
            return overlapped->status.load(std::memory_order_acquire) != kErrorIoPending;
        });
    }
    if (transferred != nullptr) {
        *transferred = overlapped->transferred.load(std::memory_order_relaxed);
    }
    return overlapped->status.load(std::memory_order_acquire);
}

std::uint32_t CVirtualBus::StartReadLocked(std::unique_lock<std::mutex>& lock, std::uint64_t fileId,
                                           File& file, std::uint8_t pipe, std::uint8_t* buffer,
                                           std::uint32_t size, std::uint32_t* transferred,
                                           Overlapped* overlapped, IPipeCompletionHook* hook) {
    Device& device = *file.device;
    const bool interrupt = pipe != BulkInPipeLocked(device);
    // The record still belongs to the operation in flight on it.
    if (overlapped != nullptr && overlapped->status.load(std::memory_order_acquire) == kErrorIoPending) {
        return kErrorBusy;
    }
    auto io = std::make_shared<Io>();
    io->file = fileId;
    io->pipe = pipe;
    io->read = true;
    io->overlapped = overlapped;
    io->hook = overlapped != nullptr ? hook : nullptr;
    io->buffer = buffer;
    io->capacity = size;
    if (overlapped != nullptr) {
        overlapped->status.store(kErrorIoPending, std::memory_order_release);
    }
    file.pending.push_back(io);
    auto& waiting = interrupt ? device.interruptIn : device.bulkIn;
    if (!waiting.empty()) {
        // A transfer the device has ready completes the read at once, as a controller completes a read
        // from data it already holds: the completion may be queued before the call returns "pending".
        std::vector<std::uint8_t> transfer = std::move(waiting.front());
        waiting.pop_front();
        io->claimed = true;
        RunNowLocked([this, io, pipe, transfer] {
            CompleteLocked(*io, m_faults.Take(VirtualCall::CompleteRead, pipe), &transfer, 0);
        });
    }
    if (overlapped != nullptr) {
        return kErrorIoPending;
    }
    return WaitForLocked(lock, *io, transferred);
}

std::uint32_t CVirtualBus::StartWriteLocked(std::unique_lock<std::mutex>& lock, std::uint64_t fileId,
                                            File& file, std::uint8_t pipe, const std::uint8_t* data,
                                            std::uint32_t size, std::uint32_t* transferred,
                                            Overlapped* overlapped, IPipeCompletionHook* hook) {
    // The record still belongs to the operation in flight on it.
    if (overlapped != nullptr && overlapped->status.load(std::memory_order_acquire) == kErrorIoPending) {
        return kErrorBusy;
    }
    auto io = std::make_shared<Io>();
    io->file = fileId;
    io->pipe = pipe;
    io->overlapped = overlapped;
    io->hook = overlapped != nullptr ? hook : nullptr;
    io->data.assign(data, data + size);
    if (overlapped != nullptr) {
        overlapped->status.store(kErrorIoPending, std::memory_order_release);
    }
    file.pending.push_back(io);
    // The device takes the transfer in the caller's thread, as the controller would take it without waking
    // anybody; only its answer travels to the host's threads.
    RunNowLocked([this, io] { DeliverWriteLocked(io); });
    if (overlapped != nullptr) {
        return kErrorIoPending;
    }
    return WaitForLocked(lock, *io, transferred);
}

void CVirtualBus::DeliverWriteLocked(const std::shared_ptr<Io>& io) {
    if (io->done) {
        return;
    }
    std::uint32_t error = kErrorSuccess;
    // Looked up again by id, since the device may have left between the start of the write and its
    // delivery.
    File* file = LiveFileLocked(io->file, &error);
    if (file == nullptr) {
        CompleteLocked(*io, error, nullptr, 0);
        return;
    }
    if (const std::uint32_t fault = m_faults.Take(VirtualCall::CompleteWrite, io->pipe)) {
        // "Pending" as the fault: the device never takes the transfer; only an abort ends it.
        if (fault != kErrorIoPending) {
            CompleteLocked(*io, fault, nullptr, 0);
        }
        return;
    }
    Device& device = *file->device;
    const auto size = static_cast<std::uint32_t>(io->data.size());
    const std::uint16_t packet = PacketSizeLocked(device, io->pipe);
    // Without a zero-length packet after a transfer that fills its last packet, the device cannot tell
    // where the transfer ends and takes the next one as its continuation.
    const bool generic = device.config.driver == VirtualDriver::WinUsb;
    // With 512-byte packets, a 1024-byte write is held back although the host sees success; a
    // 100-byte write after it delivers 1124 bytes in one call. A zero-length write also releases
    // what is held. The packet != 0 test prevents a division by zero for an unknown pipe.
    if (generic && !file->shortPacketTerminate && size != 0 && packet != 0 && size % packet == 0) {
        file->unterminated.insert(file->unterminated.end(), io->data.begin(), io->data.end());
        CompleteLocked(*io, kErrorSuccess, nullptr, size);
        return;
    }
    std::vector<std::uint8_t> transfer;
    if (!file->unterminated.empty()) {
        transfer.swap(file->unterminated);
        transfer.insert(transfer.end(), io->data.begin(), io->data.end());
    } else {
        transfer.swap(io->data);
    }
    // Completed before the model gets the data, so a reply sent from within ReceiveFromHost cannot
    // overtake the end of the write.
    CompleteLocked(*io, kErrorSuccess, nullptr, size);
    device.model->ReceiveFromHost(transfer.data(), transfer.size());
}

// Gives the transfer to the first unclaimed bulk-in read, or queues it for a later
// StartReadLocked. An empty transfer counts too and completes a read with 0 bytes.
void CVirtualBus::SendToHostLocked(Device& device, std::vector<std::uint8_t> transfer) {
    if (!device.onBus) {
        return;
    }
    const std::uint8_t pipe = BulkInPipeLocked(device);
    if (device.file != 0) {
        auto file = m_files.find(device.file);
        if (file != m_files.end()) {
            for (const auto& io : file->second.pending) {
                if (io->read && io->pipe == pipe && !io->claimed) {
                    // Needs its own reference, since completion erases the entry that io refers
                    // to. The loop cannot go on after that, hence the return.
                    const auto keep = io;
                    CompleteLocked(*keep, m_faults.Take(VirtualCall::CompleteRead, pipe), &transfer, 0);
                    return;
                }
            }
        }
    }
    device.bulkIn.push_back(std::move(transfer));
}

// For drivers other than WinUsb the packet is queued and the registered event announces it. For
// WinUsb it goes to the first unclaimed read on a pipe other than bulk-in, and is queued if there
// is none.
void CVirtualBus::InterruptToHostLocked(Device& device, std::vector<std::uint8_t> packet) {
    if (!device.onBus || packet.empty()) {
        return;
    }
    if (device.config.driver != VirtualDriver::WinUsb) {
        device.interruptIn.push_back(std::move(packet));
        if (device.registeredEvent != EventHandle::Invalid) {
            m_sync.SetEvent(device.registeredEvent);
        }
        return;
    }
    if (device.file != 0) {
        auto file = m_files.find(device.file);
        if (file != m_files.end()) {
            for (const auto& io : file->second.pending) {
                if (io->read && io->pipe != BulkInPipeLocked(device) && !io->claimed) {
                    const auto keep = io;
                    CompleteLocked(*keep, m_faults.Take(VirtualCall::CompleteRead, io->pipe), &packet, 0);
                    return;
                }
            }
        }
    }
    device.interruptIn.push_back(std::move(packet));
}

int CVirtualBus::ControlInLocked(Device& device, const UsbSetupPacket& setup, std::uint8_t* out,
                                 std::size_t capacity) {
    return device.model->ControlIn(setup, out, capacity);
}

// Bit 7 of a USB endpoint address marks the IN direction: 0x81 qualifies, 0x01 does not. The first
// match wins, and 0 means the model has no such endpoint.
std::uint8_t CVirtualBus::BulkInPipeLocked(const Device& device) const {
    for (const auto& endpoint : device.model->Endpoints()) {
        if (endpoint.type == UsbPipeType::Bulk && (endpoint.address & 0x80) != 0) {
            return endpoint.address;
        }
    }
    return 0;
}

std::uint8_t CVirtualBus::BulkOutPipeLocked(const Device& device) const {
    for (const auto& endpoint : device.model->Endpoints()) {
        if (endpoint.type == UsbPipeType::Bulk && (endpoint.address & 0x80) == 0) {
            return endpoint.address;
        }
    }
    return 0;
}

std::uint16_t CVirtualBus::PacketSizeLocked(const Device& device, std::uint8_t pipe) const {
    for (const auto& endpoint : device.model->Endpoints()) {
        if (endpoint.address == pipe) {
            return endpoint.maxPacketSize;
        }
    }
    return 0;
}

} // namespace Virtual
} // namespace Platform
