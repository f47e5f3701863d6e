/*
 * Plays the tool's end of the link against a simulated instrument. Requests are encoded into
 * frames and handed to the instrument; frames that come back through the test host are decoded by
 * the port, whose registered protocol objects collect the replies in lists. Most queries and
 * requests compare the length of such a list before and after the exchange and give a result only
 * when exactly one reply was added. WalkUpdate strings these steps into a whole update and notes
 * where it stopped, while MakeContainer and SmallInstrument supply a container and instrument
 * settings.
 */
#include "ToolSide.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <containerbuilder/ContainerPlan.h>
#include <tarn/BinFile.h>

namespace KestoSimTest {

namespace Ctrl = Tarn::Protocol::Ctrl;
namespace IT = Tarn::Protocol::IT;
namespace UI = Tarn::Protocol::UI;

namespace {

// Large enough for a data frame of the largest block plus its overhead.
constexpr std::size_t kFrameBufferBytes = 70000;
// Has to stay below kFrameBufferBytes: 70000 less 65536 leaves 4464 bytes for what the frame adds
// around the data.
constexpr std::uint32_t kLargestBlock = 65536;
// Erasing and sending share one progress bar, so the two parts have to add up to 100.
constexpr double kErasePercent = 30.0;
constexpr double kDataPercent = 70.0;

// The count has to be taken before the request goes out. With 2 replies before, a list of 3 gives
// the last one, while 2 (no answer) or 4 (two answers) gives nothing, so a duplicate reply counts
// as a failure too.
template <class TReply> std::optional<TReply> NewOne(const std::vector<TReply>& replies, std::size_t before) {
    if (replies.size() != before + 1) {
        return std::nullopt;
    }
    return replies.back();
}

} // namespace

std::string ToHex(const Bytes& bytes) {
    std::string text;
    // Two hex digits and the terminating zero fit.
    char digits[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
        if (i > 0) {
            text += ' ';
        }
        text += digits;
    }
    return text;
}

// Skips whatever is not a hex digit, so "0A FF" and "0aff" give the same two bytes. A prefix is
// not understood: in "0x10" only the x is dropped, and the three digits left make it throw.
Bytes FromHex(const std::string& text) {
    Bytes bytes;
    std::string digits;
    for (const char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            digits += c;
        }
    }
    if (digits.size() % 2 != 0) {
        throw std::invalid_argument("odd number of hex digits");
    }
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// The protocol objects keep working on m_port and the listener captures this, so the tool must
// stay at its address, and the host and instrument must outlive it. The protocols are registered
// before the listener is set, so the first frame already finds them.
CTool::CTool(KestoSim::CTestHost& host, KestoSim::CInstrument& instrument, std::uint32_t itVersion)
    : m_host(host), m_instrument(instrument), m_ctrl(std::make_unique<CCtrlTool>(&m_port)),
      m_it(std::make_unique<CITTool>(&m_port, itVersion)), m_ui(std::make_unique<CUITool>(&m_port)) {
    m_port.RegisterProtocol(m_ctrl.get());
    m_port.RegisterProtocol(m_it.get());
    m_port.RegisterProtocol(m_ui.get());
    m_host.SetListener([this](const KestoSim::CTestHost::Event& event) {
        if (event.kind != KestoSim::CTestHost::EventKind::Frame) {
            return;
        }
        m_received.push_back(event.bytes);
        // The bit stream takes its length in bits, hence the factor of 8 here and in Frame.
        Tarn::CBitStreamI frame(event.bytes.data(), static_cast<std::uint32_t>(event.bytes.size() * 8));
        // Each frame adds one entry to m_received and one to m_results, in order of arrival, so
        // the raw bytes and the port's verdict can be matched.
        m_results.push_back(m_port.Receive(frame));
    });
}

CTool::~CTool() {
    // The listener goes first because it captures this. The protocols are then unregistered while
    // they still exist, since the port was given plain pointers to them.
    m_host.SetListener(nullptr);
    m_port.UnregisterProtocol(m_ui.get());
    m_port.UnregisterProtocol(m_it.get());
    m_port.UnregisterProtocol(m_ctrl.get());
}

void CTool::UseITVersion(std::uint32_t version) {
    // The old object has to leave the port before the assignment below destroys it. The replies it
    // had collected go with it.
    m_port.UnregisterProtocol(m_it.get());
    m_it = std::make_unique<CITTool>(&m_port, version);
    m_port.RegisterProtocol(m_it.get());
}

Bytes CTool::Frame(Tarn::Protocol::CMsgBase& message) {
    Bytes buffer(kFrameBufferBytes);
    Tarn::CBitStreamO out(buffer.data(), static_cast<std::uint32_t>(buffer.size() * 8));
    const std::uint32_t length = message.Encode(out);
    // Encode's result is used as a length in bytes, and the oversized buffer is cut down to it.
    buffer.resize(length);
    return buffer;
}

void CTool::Send(const Bytes& frame) {
    m_instrument.ReceiveFromHost(frame.data(), frame.size());
}

std::optional<Ctrl::CRpyVersion> CTool::QueryVersion() {
    const std::size_t before = m_ctrl->versions.size();
    Ctrl::CQryVersion query(m_ctrl.get());
    SendAndRun(query);
    return NewOne(m_ctrl->versions, before);
}

std::optional<Ctrl::CRpyVersionSpec> CTool::QueryVersionSpec(std::uint32_t imageType) {
    const std::size_t before = m_ctrl->versionSpecs.size();
    Ctrl::CQryVersionSpec query(m_ctrl.get());
    query.imageType = imageType;
    SendAndRun(query);
    return NewOne(m_ctrl->versionSpecs, before);
}

std::optional<Ctrl::CRpyProtocol> CTool::QueryProtocols() {
    const std::size_t before = m_ctrl->protocols.size();
    Ctrl::CQryProtocol query(m_ctrl.get());
    SendAndRun(query);
    return NewOne(m_ctrl->protocols, before);
}

// Reports nothing about the outcome. A caller that needs to know which image runs afterwards has
// to ask with QueryVersion, as WalkUpdate does when it enters update mode.
void CTool::Reboot(std::uint32_t imageType) {
    Ctrl::CReqReboot request(m_ctrl.get());
    request.imageType = imageType;
    SendAndRun(request);
}

std::optional<IT::CRpyInfo> CTool::QueryFlashInfo() {
    const std::size_t before = m_it->infos.size();
    IT::CQryInfo query(m_it.get());
    SendAndRun(query);
    return NewOne(m_it->infos, before);
}

// To be called right after Send. The count is taken here, so the ack has to arrive during Run to
// be seen. An empty result means no ack, more than one, or one for another message; otherwise the
// value is the result code from the ack, which WalkUpdate takes as success when it is 0.
std::optional<std::uint32_t> CTool::AwaitITAck(std::uint32_t messageId) {
    const std::size_t before = m_it->acks.size();
    Run();
    if (m_it->acks.size() != before + 1 || m_it->acks.back().messageId != messageId) {
        return std::nullopt;
    }
    return m_it->acks.back().result;
}

// The same rule as AwaitITAck, applied to the acks of the display protocol.
std::optional<std::uint32_t> CTool::AwaitUIAck(std::uint32_t messageId) {
    const std::size_t before = m_ui->acks.size();
    Run();
    if (m_ui->acks.size() != before + 1 || m_ui->acks.back().messageId != messageId) {
        return std::nullopt;
    }
    return m_ui->acks.back().result;
}

std::optional<std::uint32_t> CTool::Erase(std::uint32_t sector, std::uint16_t target) {
    IT::CReqErase request(m_it.get());
    request.target = target;
    request.sector = sector;
    Send(request);
    return AwaitITAck(IT::MsgId::kAckErase);
}

std::optional<std::uint32_t> CTool::XfrBegin(std::uint32_t address, std::uint32_t size,
                                             std::uint16_t target) {
    IT::CReqXfrBegin request(m_it.get());
    request.target = target;
    request.address = address;
    request.size = size;
    Send(request);
    return AwaitITAck(IT::MsgId::kAckXfrBegin);
}

std::optional<std::uint32_t> CTool::XfrData(const std::uint8_t* data, std::uint32_t length) {
    IT::CReqXfrData request(m_it.get());
    // Only the pointer is stored, so the caller's bytes have to stay valid until Send has encoded
    // the message.
    request.data = data;
    request.length = length;
    Send(request);
    return AwaitITAck(IT::MsgId::kAckXfrData);
}

std::optional<std::uint32_t> CTool::XfrEnd(std::uint16_t checksum) {
    IT::CReqXfrEnd request(m_it.get());
    request.checksum = checksum;
    Send(request);
    return AwaitITAck(IT::MsgId::kAckXfrEnd);
}

std::optional<UI::CRpyInfo> CTool::QueryDisplayInfo() {
    const std::size_t before = m_ui->infos.size();
    UI::CQryInfo query(m_ui.get());
    SendAndRun(query);
    return NewOne(m_ui->infos, before);
}

std::optional<std::uint32_t> CTool::DisplayBegin() {
    UI::CReqBegin request(m_ui.get());
    Send(request);
    return AwaitUIAck(UI::MsgId::kAckBegin);
}

std::optional<std::uint32_t> CTool::DisplayEnd() {
    UI::CReqEnd request(m_ui.get());
    Send(request);
    return AwaitUIAck(UI::MsgId::kAckEnd);
}

void CTool::DisplayText(const std::string& text) {
    UI::CReqText request(m_ui.get());
    request.SetText(text.data(), text.size());
    SendAndRun(request);
}

void CTool::DisplayProgress(std::uint32_t mode, std::uint32_t percent) {
    UI::CReqProgress request(m_ui.get());
    request.values[UI::kProgressModeIndex] = mode;
    request.values[UI::kProgressPercentIndex] = percent;
    SendAndRun(request);
}

// Long by nature: a whole update as the tool makes it, one step per message, each checked where it happens.
UpdateWalk WalkUpdate(CTool& tool, KestoSim::CInstrument& instrument, const Bytes& container) {
    UpdateWalk walk;
    // Only the arrival of each reply matters here; the versions in them are not looked at.
    for (const std::uint32_t type : {Ctrl::kImageOS, Ctrl::kImageBoot, Ctrl::kImageUpdate, Ctrl::kImageTP}) {
        if (!tool.QueryVersionSpec(type)) {
            walk.stoppedAt = "CQryVersionSpec " + std::to_string(type);
            return walk;
        }
    }
    auto running = tool.QueryVersion();
    if (!running) {
        walk.stoppedAt = "CQryVersion";
        return walk;
    }
    // An instrument already in update mode is not rebooted. Otherwise the version is asked again,
    // because only the new reply shows whether the reboot led there.
    if (running->imageType != Ctrl::kImageUpdate) {
        tool.Reboot(Ctrl::kImageUpdate);
        running = tool.QueryVersion();
        if (!running) {
            walk.stoppedAt = "CQryVersion after reboot";
            return walk;
        }
        if (running->imageType != Ctrl::kImageUpdate) {
            walk.stoppedAt = "still not in update mode";
            return walk;
        }
    }
    const auto protocols = tool.QueryProtocols();
    if (!protocols) {
        walk.stoppedAt = "CQryProtocol";
        return walk;
    }
    if (!protocols->supported[IT::kProtocolId]) {
        walk.stoppedAt = "no image-transfer protocol";
        return walk;
    }
    // Has to come before the first image-transfer message, so that all of them use the version the
    // instrument reported.
    tool.UseITVersion(protocols->versions[IT::kProtocolId]);
    // The display is optional: without it, or with another version of its protocol, the update
    // goes on and only text and progress are left out.
    walk.usedDisplay =
        protocols->supported[UI::kProtocolId] && protocols->versions[UI::kProtocolId] == UI::kProtocolVersion;

    // As the display client does: text and progress only after a good info reply and a begin.
    bool displayReady = false;
    std::uint32_t progressMode = 0;
    if (walk.usedDisplay) {
        const auto info = tool.QueryDisplayInfo();
        if (info && info->result == UI::kResultOk) {
            // Stops at the first entry whose first value is 0; one such entry is enough to allow
            // text.
            for (std::uint32_t i = 0; i < info->count && !walk.displayHadText; ++i) {
                walk.displayHadText = info->entries[i].values[0] == 0;
            }
            // The count is tested first, so entry 0 is not read from an empty list.
            progressMode = info->count > 0 && info->entries[0].values[UI::kInfoModeIndex] > 1 ? 1 : 0;
            displayReady = tool.DisplayBegin().has_value() && info->count > 0;
        }
    }
    const bool showText = displayReady && walk.displayHadText;

    const auto flash = tool.QueryFlashInfo();
    if (!flash || flash->blocks[0].count < 1) {
        walk.stoppedAt = "IT CQryInfo";
        return walk;
    }
    const IT::MemoryRegion area = flash->blocks[0].entries[0];
    const auto size = static_cast<std::uint32_t>(container.size());
    // Divides as floating point and rounds up, so a partly filled last sector is erased too: 2500
    // bytes in sectors of 1024 give 2.44 and so 3 sectors.
    const auto sectors = static_cast<std::uint32_t>(std::ceil(static_cast<double>(size) / area.sectorSize));
    if (sectors > area.sectorCount) {
        walk.stoppedAt = "too big";
        return walk;
    }
    if (showText) {
        tool.DisplayText("Erasing...");
    }
    if (displayReady) {
        tool.DisplayProgress(progressMode, 0);
    }
    for (std::uint32_t sector = 0; sector < sectors; ++sector) {
        const auto result = tool.Erase(sector);
        if (!result || *result != 0) {
            walk.stoppedAt = "erase " + std::to_string(sector);
            return walk;
        }
        ++walk.sectorsErased;
        // The last sector sends no progress of its own, as the text and the data blocks follow.
        // With 4 sectors the display gets 7, 15 and 22 percent, the fractions being cut off.
        if (displayReady && sector + 1 < sectors) {
            tool.DisplayProgress(progressMode,
                                 static_cast<std::uint32_t>((sector + 1.0) / sectors * kErasePercent));
        }
    }
    if (showText) {
        tool.DisplayText("Receiving...");
    }
    const auto begun = tool.XfrBegin(area.address, size);
    if (!begun || *begun != 0) {
        walk.stoppedAt = "begin";
        return walk;
    }
    std::uint8_t maxFrame[4] = {};
    if (instrument.VendorRequest(static_cast<std::uint8_t>(KestoSim::VendorRequestId::MaxMessageSize), 0, 0,
                                 maxFrame, sizeof maxFrame) != 4) {
        walk.stoppedAt = "vendor request 8";
        return walk;
    }
    // The four bytes are little-endian: 00 02 00 00 is 512. The top byte is widened to unsigned
    // before the shift, since shifting it as an int could reach the sign bit.
    const std::uint32_t frameLimit = maxFrame[0] | (maxFrame[1] << 8) | (maxFrame[2] << 16) |
                                     (static_cast<std::uint32_t>(maxFrame[3]) << 24);
    // The limit applies to the whole frame, so the overhead of a data message is taken off before
    // the block size is chosen.
    const std::uint32_t blockSize = std::min(frameLimit - IT::kXfrDataOverhead, kLargestBlock);
    std::uint32_t sum = 0;
    // The offset moves on only after a block has been acknowledged with 0. The last block carries
    // whatever remains.
    for (std::uint32_t offset = 0; offset < size;) {
        const std::uint32_t length = std::min(blockSize, size - offset);
        const auto result = tool.XfrData(container.data() + offset, length);
        if (!result || *result != 0) {
            walk.stoppedAt = "data " + std::to_string(walk.blocksSent);
            return walk;
        }
        // Each block is summed from 0 and added to a 32-bit total, of which XfrEnd gets the low 16
        // bits. A total of 0x10010 is sent as 0x0010.
        sum += Tarn::BinFile::ByteSum16(container.data() + offset, length, 0);
        offset += length;
        ++walk.blocksSent;
        if (displayReady) {
            // Continues where erasing ended: half of the data gives 0.5 * 70 + 30 = 65, and the
            // last block gives 100.
            tool.DisplayProgress(progressMode,
                                 static_cast<std::uint32_t>(
                                     static_cast<double>(offset) / size * kDataPercent + kErasePercent));
        }
    }
    const auto ended = tool.XfrEnd(static_cast<std::uint16_t>(sum));
    if (!ended || *ended != 0) {
        walk.stoppedAt = "end";
        return walk;
    }
    // Set once the end of the transfer is acknowledged; neither closing the display nor the reboot
    // below can change it.
    walk.transferred = true;
    if (displayReady) {
        tool.DisplayEnd();
    }
    tool.Reboot(Ctrl::kImageOS);
    return walk;
}

Bytes MakeContainer(std::uint16_t version, std::uint16_t build, std::uint32_t codeBytes) {
    using namespace ContainerBuilder;
    // A compressed size of 0 is passed for each section but the first image's CODE. The seeds
    // differ from section to section and are fixed.
    auto section = [](const char* tag, std::uint32_t size, std::uint32_t address, std::uint32_t compressed,
                      std::uint64_t seed) {
        SectionPlan layout;
        layout.tag = MakeTag(tag);
        layout.size = size;
        layout.address = address;
        layout.compressedSize = compressed;
        layout.content = Content::Random(seed);
        return layout;
    };
    ImagePlan os;
    os.version = version;
    os.build = build;
    os.sections = {section("SRAM", 640, 0x80000000, 0, 1),
                   section("CODE", codeBytes * 2, 0xC0000000, codeBytes, 2),
                   section("ARM0", 48, 0xFFFF0020, 0, 3)};
    ImagePlan tp;
    tp.version = 38;
    tp.build = 88;
    tp.sections = {section("SRAM", 100, 0x80000000, 0, 4), section("CODE", 300, 0xC0000000, 0, 5)};
    ContainerPlan layout;
    layout.images = {os, tp};
    return BuildContainer(layout);
}

KestoSim::Settings SmallInstrument() {
    KestoSim::Settings settings;
    settings.flash.address = 0x00400000;
    // 16 sectors of 1024 bytes make 16384 bytes, so containers for this instrument have to stay
    // within that. The small message size below makes even a short container travel in several
    // blocks.
    settings.flash.sectorCount = 16;
    settings.flash.sectorSize = 1024;
    settings.identity.maxMessageSize = 512;
    return settings;
}

} // namespace KestoSimTest
