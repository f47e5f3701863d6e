// The virtual Velmar Kesto 4: a firmware model that answers the control, image-transfer and display
// protocols frame by frame, keeps an update area and a display, reboots between its OS and its update
// image, and installs a received OS container on the reboot into the OS when the container checks.
//
// Threading: single-threaded. The carrier (IHost) serialises every call into the instrument and runs
// its scheduled tasks on the same thread.
//
// Bus states and what each call does in them:
// - On the bus (IsOnBus): frames are received and answered, vendor and descriptor requests answered.
// - Off the bus (rebooting, cable pulled by a fault, Detach): frames are ignored and not counted,
//   control requests fail (-1). Replies still pending when the instrument leaves are never sent.
// - Descriptor and identity getters (GetDeviceDescriptor, Manufacturer, ...) answer in every state.
// Every entry point returns before anything reaches the host: replies, interrupt packets and bus
// changes are delivered by tasks given to IHost::Schedule.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestosim/Display.h"
#include "kestosim/Faults.h"
#include "kestosim/Flash.h"
#include "kestosim/Host.h"
#include "kestosim/Settings.h"
#include "kestosim/Usb.h"

namespace KestoSim {

struct Statistics {
    std::uint32_t framesReceived = 0;  // bulk-out transfers received on the bus (the fault numbering)
    std::uint32_t framesRejected = 0;  // failed the frame checks (length, CRC, protocol number)
    std::uint32_t framesOversized = 0; // larger than the largest accepted frame; dropped unread
    std::uint32_t repliesSent = 0;     // frames handed to the host
    std::uint32_t reboots = 0;         // reboots started
    std::uint32_t powerCuts = 0;       // power lost (Faults::powerCutAtFrame)
    // The port's code for the last rejected frame: 2 checksum, 3 size, 4 protocol number.
    std::uint32_t lastFrameError = 0;
};

// What the last reboot into the OS did with the update area.
enum class InstallOutcome {
    NotAttempted, // no reboot into the OS from the update image yet
    NothingToDo,  // the area was untouched: the old OS booted
    Installed,    // the container checked and became the OS
    Refused,      // incomplete or broken: the instrument stayed in its update image, old OS kept
};

struct InstallReport {
    InstallOutcome outcome = InstallOutcome::NotAttempted;
    std::string reason; // why a container was refused, in words
};

class CFirmware;

class CInstrument {
public:
    // Throws XInvalidSettings for settings no instrument can have (see Validate).
    explicit CInstrument(IHost& host, Settings settings = Settings());
    ~CInstrument();
    CInstrument(const CInstrument&) = delete;
    CInstrument& operator=(const CInstrument&) = delete;

    // --- the bus side -------------------------------------------------------------------------
    // One bulk-out transfer, which should hold one frame. A frame failing the frame checks, or larger
    // than the largest frame accepted, is answered with nothing.
    void ReceiveFromHost(const std::uint8_t* data, std::size_t size);
    // A vendor control-in request to the device (wIndex 0) or to the interface (requests 6 and 9,
    // wIndex the interface number). Writes at most `capacity` bytes of the answer; returns the number
    // written, or -1 for a stall (unknown request, off the bus, injected failure).
    int VendorRequest(std::uint8_t request, std::uint16_t value, std::uint16_t index, std::uint8_t* out,
                      std::size_t capacity);
    // Any control-in request: standard GET_DESCRIPTOR (0x80) for the device and string descriptors,
    // vendor requests (0xC0, 0xC1). Same results as VendorRequest.
    int ControlIn(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                  std::uint8_t* out, std::size_t capacity);

    DeviceDescriptor GetDeviceDescriptor() const;
    // String descriptor `index` (0: the language list) as bytes: length, type 3, UTF-16LE text.
    // Empty for an index the device does not have.
    std::vector<std::uint8_t> GetStringDescriptor(std::uint8_t index) const;
    std::string Manufacturer() const { return m_settings.identity.manufacturer; }
    std::string Product() const { return m_settings.identity.product; }
    std::string Serial() const { return m_settings.identity.serial; }
    // The endpoints of interface 0 (bulk-out, bulk-in and, unless configured away, interrupt-in).
    std::vector<Endpoint> Endpoints() const;

    bool IsOnBus() const { return m_onBus; }
    bool IsHeldByOtherProgram() const { return m_faults.heldByOtherProgram; }

    // The carrier pulls or plugs the cable itself (no LeaveBus / ReturnToBus callback follows).
    // Unplugging abandons replies in flight, an open transfer and the display claim; the instrument
    // keeps running its image. Attach also ends a reboot in progress at once and ends a pulled-cable
    // fault.
    void Detach();
    void Attach();

    // Sends one interrupt packet (1 ... 16 bytes) if on the bus; false if refused.
    bool SendEvent(std::vector<std::uint8_t> packet);

    // --- state for tests --------------------------------------------------------------------
    ImageType RunningImage() const { return m_running; }
    StoredImage Image(ImageType type) const;
    const Settings& settings() const { return m_settings; }
    Faults& faults() { return m_faults; }
    const Faults& faults() const { return m_faults; }
    const CFlashArea& flash() const { return m_flash; }
    const CDisplay& display() const { return m_display; }
    const Statistics& stats() const { return m_stats; }
    const InstallReport& LastInstall() const { return m_install; }
    // The number the next received frame will carry (see Faults.h).
    std::uint32_t FramesReceived() const { return m_stats.framesReceived; }
    bool IsRebooting() const { return m_rebooting; }

private:
    // The firmware's protocol handlers act on the instrument's state.
    friend class CFirmware;
    friend class CCtrlPeer;
    friend class CITPeer;
    friend class CUIPeer;

    struct PendingReply {
        std::vector<std::uint8_t> frame;
        std::chrono::milliseconds delay{0};
        bool split = false;
    };

    // A reply to the frame being handled, sent after `work` plus the reply delays.
    void QueueReply(std::vector<std::uint8_t> frame, std::chrono::milliseconds work);
    void StartReboot(ImageType target);
    // The power goes and comes back: off the bus, then a start from flash.
    void LosePower();

    // Runs task later unless the instrument has left the bus (or been destroyed) meanwhile.
    void Later(std::chrono::milliseconds delay, std::function<void()> task);
    void SendNextReply();
    enum class Notify { No, Now, Later };
    void GoOffBus(Notify notify);
    void FinishReboot(Notify notify);
    ImageType InstallOnBoot();
    int AnswerVendor(std::uint8_t request, std::uint16_t index, std::uint8_t* out, std::size_t capacity);
    bool VendorFaultFires(std::uint8_t request);

    IHost& m_host;
    Settings m_settings;
    Faults m_faults;
    CFlashArea m_flash;
    CDisplay m_display;
    std::array<StoredImage, kImageTypeCount> m_images;
    ImageType m_running;
    bool m_onBus = true;
    bool m_rebooting = false;
    ImageType m_rebootTarget = ImageType::OS;
    // The reboot in progress is the start after a power loss, not one the firmware asked for.
    bool m_powerOn = false;
    Statistics m_stats;
    InstallReport m_install;
    std::uint32_t m_serialNumber = 0;
    // The frame being handled, for the reply faults.
    std::uint32_t m_currentFrame = 0;
    std::optional<MessageKey> m_currentKey;
    // Changes whenever the instrument leaves the bus; tasks of an older epoch do nothing.
    std::uint64_t m_epoch = 0;
    std::deque<PendingReply> m_outbox;
    bool m_replyScheduled = false;
    std::unique_ptr<CFirmware> m_firmware;
    // Tasks hold a weak reference so that none runs after the instrument is gone.
    std::shared_ptr<int> m_alive;
};

} // namespace KestoSim
