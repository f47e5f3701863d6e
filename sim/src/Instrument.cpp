/*
 * Drives the virtual instrument: takes frames from the host, runs them through CFirmware, queues
 * the replies and plays out unplugs, power cuts and reboots. A reply passes from CFirmware to
 * QueueReply and leaves in SendNextReply after its delay. Delayed work goes through Later, which
 * ties a task to m_epoch, so leaving the bus cancels what was pending. Images, flash, display and
 * serial number outlast a reboot, whereas CFirmware is rebuilt.
 */
#include "kestosim/Instrument.h"

#include <tarn/Crc16.h>
#include <tarn/Port.h>

#include "Firmware.h"

namespace KestoSim {
namespace {

// Frames whose size in bits does not fit the 32-bit bit count of a stream are never read.
constexpr std::size_t kLargestReadableFrame = 0x1FFFFFFF;
constexpr std::uint32_t kProtocolOffset = 4;
constexpr std::uint32_t kMessageIdOffset = 12;

std::uint32_t GetBig32(const std::uint8_t* bytes) {
    // Each byte is cast before its shift: 0x80 or more shifted by 24 would not fit a signed int.
    return (static_cast<std::uint32_t>(bytes[0]) << 24) | (static_cast<std::uint32_t>(bytes[1]) << 16) |
           (static_cast<std::uint32_t>(bytes[2]) << 8) | static_cast<std::uint32_t>(bytes[3]);
}

void PutBig32(std::uint8_t* bytes, std::uint32_t value) {
    bytes[0] = static_cast<std::uint8_t>(value >> 24);
    bytes[1] = static_cast<std::uint8_t>(value >> 16);
    bytes[2] = static_cast<std::uint8_t>(value >> 8);
    bytes[3] = static_cast<std::uint8_t>(value);
}

// The protocol and message id a frame's header names, if it has a header; read before any check so
// that faults can be aimed at any frame.
std::optional<MessageKey> PeekKey(const std::uint8_t* data, std::size_t size) {
    if (size < Tarn::Port::kFrameHeaderSize) {
        return std::nullopt;
    }
    return MessageKey{GetBig32(data + kProtocolOffset), GetBig32(data + kMessageIdOffset)};
}

// The length field one too large, with a checksum that matches it: only the length check can catch it.
void SpoilLength(std::vector<std::uint8_t>& frame) {
    if (frame.size() < Tarn::Port::kMinFrameSize) {
        return;
    }
    // The length has to change before the checksum is computed, since the checksum covers it. A
    // length of 20 becomes 21.
    PutBig32(frame.data(), GetBig32(frame.data()) + 1);
    const std::size_t crcAt = frame.size() - Tarn::Port::kFrameTrailerSize;
    const std::uint16_t crc = Tarn::Crc16(frame.data(), crcAt);
    frame[crcAt] = static_cast<std::uint8_t>(crc >> 8);
    frame[crcAt + 1] = static_cast<std::uint8_t>(crc & 0xFF);
}

} // namespace

namespace {

// Runs inside the initialiser list, so bad settings throw before m_flash allocates memory from
// them.
Settings Validated(Settings settings) {
    Validate(settings);
    return settings;
}

} // namespace

CInstrument::CInstrument(IHost& host, Settings settings)
    : m_host(host), m_settings(Validated(std::move(settings))), m_flash(m_settings.flash),
      m_display(m_settings.display), m_images(m_settings.images), m_running(m_settings.runningImage),
      m_alive(std::make_shared<int>(0)) {
    m_firmware = std::make_unique<CFirmware>(*this, m_running == ImageType::Update);
}

CInstrument::~CInstrument() = default;

StoredImage CInstrument::Image(ImageType type) const {
    const std::uint32_t index = ToNumber(type);
    return index < kImageTypeCount ? m_images[index] : StoredImage();
}

void CInstrument::Later(std::chrono::milliseconds delay, std::function<void()> task) {
    std::weak_ptr<int> alive = m_alive;
    const std::uint64_t epoch = m_epoch;
    m_host.Schedule(delay, [this, alive, epoch, task = std::move(task)]() {
        // alive is tested first: once the instrument is gone, reading m_epoch would touch a dead
        // object. The epoch test drops older tasks: one made at epoch 3 does nothing after
        // GoOffBus has raised it to 4.
        if (alive.expired() || epoch != m_epoch) {
            return;
        }
        task();
    });
}

void CInstrument::ReceiveFromHost(const std::uint8_t* data, std::size_t size) {
    if (!m_onBus) {
        return;
    }
    // Frames are numbered from 0, so a fault aimed at frame 0 hits the first one. Oversized and
    // rejected frames use up a number too; frames sent while off the bus do not.
    const std::uint32_t number = m_stats.framesReceived++;
    if (m_faults.unplugAtFrame && *m_faults.unplugAtFrame == number) {
        GoOffBus(Notify::Later);
        return;
    }
    if (m_faults.powerCutAtFrame && *m_faults.powerCutAtFrame == number) {
        LosePower();
        return;
    }
    if (size > m_settings.identity.maxMessageSize || size > kLargestReadableFrame) {
        ++m_stats.framesOversized;
        return;
    }
    // QueueReply runs within Receive and matches faults against these two, so they must be set
    // first.
    m_currentFrame = number;
    m_currentKey = PeekKey(data, size);
    const std::uint32_t code = m_firmware->Receive(data, size);
    if (code != Tarn::Port::kErrNone) {
        ++m_stats.framesRejected;
        m_stats.lastFrameError = code;
    }
    m_currentKey.reset();
}

void CInstrument::QueueReply(std::vector<std::uint8_t> frame, std::chrono::milliseconds work) {
    if (m_faults.noReply.Matches(m_currentFrame, m_currentKey)) {
        return;
    }
    // The length fault must precede the checksum fault: SpoilLength computes a matching checksum
    // and would undo the flipped bit.
    if (m_faults.wrongLength.Matches(m_currentFrame, m_currentKey)) {
        SpoilLength(frame);
    }
    if (m_faults.corruptChecksum.Matches(m_currentFrame, m_currentKey) && !frame.empty()) {
        frame.back() ^= 0x01;
    }
    PendingReply reply;
    reply.frame = std::move(frame);
    reply.delay = m_settings.timings.reply + m_faults.replyDelay + work;
    reply.split = m_faults.splitReply.Matches(m_currentFrame, m_currentKey);
    m_outbox.push_back(std::move(reply));
    // One reply is timed at a time, which keeps them in order and adds up their delays: two
    // replies of 10 ms queued together leave after 10 and 20 ms.
    if (!m_replyScheduled) {
        m_replyScheduled = true;
        Later(m_outbox.front().delay, [this]() { SendNextReply(); });
    }
}

void CInstrument::SendNextReply() {
    if (m_outbox.empty()) {
        m_replyScheduled = false;
        return;
    }
    PendingReply reply = std::move(m_outbox.front());
    m_outbox.pop_front();
    // Scheduled before sending: the host may answer at once and queue another reply meanwhile.
    m_replyScheduled = !m_outbox.empty();
    if (m_replyScheduled) {
        Later(m_outbox.front().delay, [this]() { SendNextReply(); });
    }
    ++m_stats.repliesSent;
    // A frame of 25 bytes goes out as 12 and 13 bytes; a single byte cannot be split.
    if (reply.split && reply.frame.size() > 1) {
        const auto middle = reply.frame.begin() + static_cast<std::ptrdiff_t>(reply.frame.size() / 2);
        m_host.SendToHost(std::vector<std::uint8_t>(reply.frame.begin(), middle));
        m_host.SendToHost(std::vector<std::uint8_t>(middle, reply.frame.end()));
        return;
    }
    m_host.SendToHost(std::move(reply.frame));
}

void CInstrument::GoOffBus(Notify notify) {
    m_onBus = false;
    // Raised before the notice below is scheduled, or the notice itself would be dropped.
    ++m_epoch;
    m_outbox.clear();
    // The pending send was cancelled with the old epoch. If this flag stayed set, QueueReply would
    // never schedule again.
    m_replyScheduled = false;
    m_flash.AbortTransfer();
    m_display.Release();
    switch (notify) {
    case Notify::No:
        break;
    case Notify::Now:
        m_host.LeaveBus();
        break;
    case Notify::Later:
        Later(std::chrono::milliseconds(0), [this]() { m_host.LeaveBus(); });
        break;
    }
}

void CInstrument::StartReboot(ImageType target) {
    if (m_faults.ignoreReboot) {
        return;
    }
    ++m_stats.reboots;
    // Set while still on the bus, so a Detach before the departure leaves a reboot for Attach to
    // finish. A second request in that time replaces the target, and the first departure cancels
    // the other task.
    m_rebooting = true;
    m_rebootTarget = target;
    Later(m_settings.timings.rebootLeave, [this]() {
        GoOffBus(Notify::Now);
        std::chrono::milliseconds offBus = m_settings.timings.rebootReturn;
        // m_running still names the old image here. Install time is added for any Complete
        // container, even one that InstallOnBoot then refuses: 500 ms away plus 8000 ms install
        // gives 8500 ms.
        const bool installing = m_rebootTarget == ImageType::OS && m_running == ImageType::Update &&
                                m_flash.State() == AreaState::Complete;
        if (installing) {
            offBus += m_settings.timings.install;
        }
        Later(offBus, [this]() { FinishReboot(Notify::Now); });
    });
}

void CInstrument::LosePower() {
    ++m_stats.powerCuts;
    // Must come before the return is scheduled because it raises the epoch. The notice is
    // deferred, as this runs inside the host's own call to ReceiveFromHost.
    GoOffBus(Notify::Later);
    m_rebooting = true;
    m_powerOn = true;
    Later(m_settings.timings.rebootReturn, [this]() { FinishReboot(Notify::Now); });
}

void CInstrument::FinishReboot(Notify notify) {
    m_rebooting = false;
    ImageType next = m_rebootTarget;
    if (m_powerOn) {
        // The boot image starts the stored OS, which only an install replaces; the update area is left
        // as the cut found it.
        m_powerOn = false;
        next = ImageType::OS;
    } else if (m_rebootTarget == ImageType::Update && m_running == ImageType::OS &&
               m_faults.stayInOsAfterReboot) {
        next = ImageType::OS;
    } else if (m_rebootTarget == ImageType::OS && m_running == ImageType::Update) {
        next = InstallOnBoot();
    }
    m_running = next;
    m_flash.AbortTransfer();
    m_display.Release();
    // Destroyed first, so the old and the new firmware never exist side by side.
    m_firmware.reset();
    m_firmware = std::make_unique<CFirmware>(*this, m_running == ImageType::Update);
    // Set before the host is told, so frames it sends from within ReturnToBus are accepted.
    m_onBus = true;
    switch (notify) {
    case Notify::No:
        break;
    case Notify::Now:
        m_host.ReturnToBus();
        break;
    case Notify::Later:
        Later(std::chrono::milliseconds(0), [this]() { m_host.ReturnToBus(); });
        break;
    }
}

void CInstrument::Detach() {
    if (m_onBus) {
        GoOffBus(Notify::No);
        return;
    }
    // Already off the bus: a pending reboot or unplug notice is cancelled all the same.
    ++m_epoch;
}

void CInstrument::Attach() {
    if (m_onBus) {
        return;
    }
    if (m_rebooting) {
        // After a Detach the scheduled FinishReboot is cancelled, so the reboot is completed here
        // at once, whatever time was left.
        FinishReboot(Notify::No);
        return;
    }
    m_onBus = true;
}

bool CInstrument::SendEvent(std::vector<std::uint8_t> packet) {
    if (!m_onBus || packet.empty() || packet.size() > kMaxInterruptPacket) {
        return false;
    }
    // True means the packet was scheduled; it is dropped if the instrument leaves the bus before
    // the task runs.
    Later(std::chrono::milliseconds(0),
          [this, packet = std::move(packet)]() { m_host.InterruptToHost(packet); });
    return true;
}

} // namespace KestoSim
