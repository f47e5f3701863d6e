/*
 * Gathers what the update engine does during a test into plain data that assertions can compare.
 * The recorder turns status calls into prefixed lines, and its readers pick those lines apart
 * again. The frames that the port delivered are read as big-endian fields, put into words by
 * DescribeFrame, and checked by a checker that carries sector, offset and checksum state from
 * frame to frame, so it needs them in the order sent. The rig ties a port, a simulated instrument
 * and an engine together around one generated container; Connect has to come before Update,
 * because the engine needs an open port to talk through.
 */
#include "EngineTestSupport.h"

#include "engine/UpdateDone.h"

#include <containerbuilder/ContainerPlan.h>
#include <tarn/BinFile.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <wx/init.h>

namespace VkTest {

namespace {
// Counts over the whole test program and is not reset between tests, so a test notes the value
// before a run and compares the difference afterwards.
int g_updateDone = 0;

// Written by the setters and stripped again by LastText and Percentages, so both sides share these
// constants. Tests that call Saw spell the prefix out themselves and have to change along with it.
constexpr const char* kStatusPrefix = "status ";
constexpr const char* kMessagePrefix = "message ";
constexpr const char* kProgressPrefix = "progress ";
} // namespace

void EnsureWx() {
    // The static holder keeps the library initialised until the program ends, since destroying a
    // wxInitializer shuts wx down again. Later calls find it set and do nothing.
    static std::unique_ptr<wxInitializer> initializer;
    if (!initializer) {
        initializer = std::make_unique<wxInitializer>();
        if (!initializer->IsOk()) {
            throw std::runtime_error("the wx library could not be initialised");
        }
    }
}

int UpdateDoneCount() {
    return g_updateDone;
}

void CProgressRecorder::Record(const std::string& line) {
    m_calls.push_back(line);
}

void CProgressRecorder::SetProgress(int percent) {
    Record(kProgressPrefix + std::to_string(percent));
}
void CProgressRecorder::SetStatus(const wxString& text) {
    Record(kStatusPrefix + text.ToStdString());
}
void CProgressRecorder::SetMessage(const wxString& text) {
    Record(kMessagePrefix + text.ToStdString());
}
void CProgressRecorder::SetOSVersion(const wxString& text) {
    Record("os " + text.ToStdString());
}
void CProgressRecorder::EnableUpdate(bool enable) {
    // Kept apart from the recorded lines, so UpdateEnabled still gives the last value after Clear
    // has emptied the record.
    m_enabled = enable;
    Record(enable ? "enable 1" : "enable 0");
}
void CProgressRecorder::SetDetails(const wxString& text) {
    Record("details " + text.ToStdString());
}

std::vector<std::string> CProgressRecorder::Take() {
    std::vector<std::string> section(m_calls.begin() + static_cast<std::ptrdiff_t>(m_taken), m_calls.end());
    m_taken = m_calls.size();
    return section;
}

void CProgressRecorder::Clear() {
    m_calls.clear();
    // The mark must go back together with the list; a mark beyond the end would make Take build an
    // invalid range.
    m_taken = 0;
}

std::string CProgressRecorder::LastText() const {
    // Searches from the newest line backwards and passes over progress, enable, os and details
    // lines: after "status A" and "progress 30" the result is "A".
    for (auto it = m_calls.rbegin(); it != m_calls.rend(); ++it) {
        for (const char* prefix : {kStatusPrefix, kMessagePrefix}) {
            const std::string p(prefix);
            if (it->compare(0, p.size(), p) == 0) {
                return it->substr(p.size());
            }
        }
    }
    return std::string();
}

bool CProgressRecorder::Saw(const std::string& line) const {
    return std::find(m_calls.begin(), m_calls.end(), line) != m_calls.end();
}

std::vector<int> CProgressRecorder::Percentages() const {
    std::vector<int> values;
    const std::string p(kProgressPrefix);
    for (const std::string& call : m_calls) {
        if (call.compare(0, p.size(), p) == 0) {
            values.push_back(std::stoi(call.substr(p.size())));
        }
    }
    return values;
}

namespace {

// Reads a big-endian number of up to four bytes: 00 00 04 00 gives 1024. Reading stops at the end
// of the frame instead of running past it, so a cut-off field yields the number formed by the
// bytes that are there.
std::uint32_t Field(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width && at + i < bytes.size(); ++i) {
        value = (value << 8) | bytes[at + i];
    }
    return value;
}

// Pads with zeros to at least the given number of digits: 0x102 with 4 digits becomes "0102". The
// buffer has room for 15 characters and the terminator.
std::string HexNumber(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// Payload offsets of the fields the tests look at.
constexpr std::size_t kPayload = 16;

} // namespace

// Chooses by protocol number, then by message id; an unknown id leaves both switches and ends at
// the numeric text at the bottom. The exact wording matters to callers: the sweep test compares
// these strings and parses the number after prefixes such as "it erase ".
std::string DescribeFrame(const WireFrame& frame) {
    const std::vector<std::uint8_t>& b = frame.bytes;
    const std::uint32_t id = frame.MessageId();
    switch (frame.Protocol()) {
    case 7:
        switch (id) {
        case 0:
            return "ctrl version";
        case 2:
            return "ctrl protocols";
        case 4:
            return "ctrl reboot " + std::to_string(Field(b, kPayload, 1));
        case 6:
            return "ctrl versionspec " + std::to_string(Field(b, kPayload, 1));
        default:
            break;
        }
        break;
    case 2:
        switch (id) {
        case 0:
            return "it info";
        case 2:
            // The first four payload bytes hold two 16-bit fields that are left out of the text;
            // FrameFaults checks them instead.
            return "it begin " + HexNumber(Field(b, kPayload + 4, 4), 8) + " " +
                   std::to_string(Field(b, kPayload + 8, 4));
        case 4:
            return "it data " + std::to_string(Field(b, kPayload, 4));
        case 6:
            return "it end " + HexNumber(Field(b, kPayload, 2), 4);
        case 8:
            return "it erase " + std::to_string(Field(b, kPayload + 4, 4));
        default:
            break;
        }
        break;
    case 6:
        switch (id) {
        case 0:
            return "ui begin";
        case 2:
            return "ui end";
        case 4:
            return "ui info";
        case 6: {
            const std::uint32_t length = Field(b, kPayload + 3, 4);
            const std::size_t start = kPayload + 7;
            // The length comes from the frame itself, so it is compared with the bytes present
            // before iterators are formed from it; otherwise the string could be built from memory
            // past the end.
            if (start + length > b.size()) {
                return "ui text (truncated)";
            }
            return "ui text " + std::string(b.begin() + static_cast<std::ptrdiff_t>(start),
                                            b.begin() + static_cast<std::ptrdiff_t>(start + length));
        }
        case 7:
            return "ui progress " + std::to_string(Field(b, kPayload + 1, 1)) + " " +
                   std::to_string(Field(b, kPayload + 3, 1));
        default:
            break;
        }
        break;
    default:
        break;
    }
    return "protocol " + std::to_string(frame.Protocol()) + " message " + std::to_string(id);
}

// The port records a frame when it is delivered, not when it is sent, so a frame still waiting in
// the event queue does not appear here.
std::vector<std::string> DescribeSent(const CInstrumentPort& port) {
    std::vector<std::string> lines;
    for (const WireFrame& frame : port.FramesToInstrument()) {
        lines.push_back(DescribeFrame(frame));
    }
    return lines;
}

std::vector<std::string> DescribeSent(const CInstrumentPort& port, std::uint32_t protocol) {
    std::vector<std::string> lines;
    for (const WireFrame& frame : port.FramesToInstrument()) {
        if (frame.Protocol() == protocol) {
            lines.push_back(DescribeFrame(frame));
        }
    }
    return lines;
}

namespace {

// CRC-16/CCITT-FALSE, bit by bit: independent of the table the port uses.
std::uint16_t FrameCrc(const std::vector<std::uint8_t>& bytes, std::size_t length) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i) {
        // Each byte enters at the top of the 16-bit register, and the loop below shifts it out bit
        // by bit, applying the polynomial 0x1021 whenever a 1 leaves at the top. The casts drop
        // what moves beyond bit 15.
        crc = static_cast<std::uint16_t>(crc ^ (bytes[i] << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    return crc;
}

// The 16 bytes in front of the payload plus the 2 checksum bytes behind it, so a frame of exactly
// 18 bytes has an empty payload.
constexpr std::size_t kFrameOverhead = 18;

// The tool's side of one update, frame by frame.
class CFrameChecker {
public:
    explicit CFrameChecker(const FrameRules& rules) : m_rules(rules) {}

    // Stores the index and the frame first, because At and Fault read them. Apart from a frame
    // that is too short, a fault does not end the check, so one frame can add several lines.
    void Check(std::size_t index, const WireFrame& frame) {
        m_index = index;
        m_frame = &frame;
        const std::vector<std::uint8_t>& b = frame.bytes;
        // Without this return the unsigned subtractions below would wrap around for a tiny frame.
        if (b.size() < kFrameOverhead) {
            Fault("shorter than a frame");
            return;
        }
        // The length field counts the whole frame including itself and the checksum, while the
        // checksum covers everything except its own two bytes.
        Expect("length field", Field(b, 0, 4), b.size());
        Expect("checksum", Field(b, b.size() - 2, 2), FrameCrc(b, b.size() - 2));
        const std::uint32_t payload = static_cast<std::uint32_t>(b.size() - kFrameOverhead);
        switch (frame.Protocol()) {
        case 7:
            Expect("version", Field(b, 8, 4), 0);
            CheckControl(frame.MessageId(), payload);
            break;
        case 2:
            Expect("version", Field(b, 8, 4), m_rules.itVersion);
            CheckImageTransfer(frame.MessageId(), payload);
            break;
        case 6:
            Expect("version", Field(b, 8, 4), 1);
            CheckDisplay(frame.MessageId(), payload);
            break;
        default:
            Fault("protocol " + std::to_string(frame.Protocol()));
        }
    }

    void Finish() {
        // An offset of 0 passes, so a recording that holds only queries is no fault. Data that
        // stop part of the way, such as 2048 of 3856 bytes, are reported.
        if (m_dataOffset != 0 && m_dataOffset != m_rules.image.size()) {
            m_faults.push_back("the data carried " + std::to_string(m_dataOffset) + " of " +
                               std::to_string(m_rules.image.size()) + " bytes");
        }
    }

    std::vector<std::string> faults() const { return m_faults; }

private:
    std::uint32_t At(std::size_t offset, std::size_t width) const {
        return Field(m_frame->bytes, kPayload + offset, width);
    }
    void Fault(const std::string& what) {
        m_faults.push_back("frame " + std::to_string(m_index) + " (" + DescribeFrame(*m_frame) +
                           "): " + what);
    }
    void Expect(const std::string& field, std::uint32_t actual, std::size_t expected) {
        if (actual != expected) {
            Fault(field + " is " + std::to_string(actual) + ", not " + std::to_string(expected));
        }
    }

    void CheckControl(std::uint32_t id, std::uint32_t payload) {
        switch (id) {
        case 0: // version
        case 2: // protocols
            Expect("payload bytes", payload, 0);
            break;
        case 4: // reboot
            Expect("payload bytes", payload, 1);
            if (At(0, 1) != 0 && At(0, 1) != 4) {
                Fault("reboot into image type " + std::to_string(At(0, 1)));
            }
            break;
        case 6: // version of an image
            Expect("payload bytes", payload, 1);
            break;
        default:
            Fault("message the tool never sends");
        }
    }

    void CheckImageTransfer(std::uint32_t id, std::uint32_t payload) {
        switch (id) {
        case 0: // info
            Expect("payload bytes", payload, 0);
            // An info request opens a new round of erasing, so the sectors of a second update in
            // the same recording are again expected from 0.
            m_nextSector = 0;
            break;
        case 8: // erase
            Expect("payload bytes", payload, 8);
            Expect("target", At(0, 2), 0);
            Expect("second value", At(2, 2), 0);
            // The expected number advances by one per erase frame, whether it matched or not. For
            // sectors 0, 1, 3, 4 both 3 and 4 are reported, being compared with 2 and 3.
            Expect("sector", At(4, 4), m_nextSector++);
            break;
        case 2: // begin
            Expect("payload bytes", payload, 12);
            Expect("target", At(0, 2), 0);
            Expect("second value", At(2, 2), 0);
            Expect("address", At(4, 4), m_rules.flashBase);
            Expect("size", At(8, 4), m_rules.image.size());
            // Offset and sum describe one transfer, so each begin restarts them and the next data
            // message is compared with the start of the image.
            m_dataOffset = 0;
            m_sum = 0;
            break;
        case 4: { // data
            const std::uint32_t length = At(0, 4);
            Expect("payload bytes", payload, 4u + length);
            // Both limits must hold before the comparison below, which reads length bytes from the
            // image and from the frame. For an image of 3856 bytes in blocks of 1024, the last
            // block has 784 bytes at offset 3072 and just fits. A rejected block leaves offset and
            // sum as they were.
            if (m_dataOffset + length > m_rules.image.size() || payload != 4u + length) {
                Fault("data beyond the image");
                return;
            }
            const auto first = m_frame->bytes.begin() + static_cast<std::ptrdiff_t>(kPayload + 4);
            if (!std::equal(first, first + length,
                            m_rules.image.begin() + static_cast<std::ptrdiff_t>(m_dataOffset))) {
                Fault("data differ from the image at offset " + std::to_string(m_dataOffset));
            }
            for (std::uint32_t i = 0; i < length; ++i) {
                // Adds the bytes actually sent, not those of the image, so the end's checksum is
                // judged against what the frames carried even if a block differed.
                m_sum += first[i];
            }
            // Moves on after a mismatch too, so one wrong block does not make the following ones
            // look shifted.
            m_dataOffset += length;
            break;
        }
        case 6: // end
            Expect("payload bytes", payload, 2);
            // The message carries only the low 16 bits of the sum: 0x12345 is sent as 0x2345.
            Expect("checksum of the data", At(0, 2), m_sum & 0xFFFF);
            Expect("bytes sent before the end", static_cast<std::uint32_t>(m_dataOffset),
                   m_rules.image.size());
            break;
        default:
            Fault("message the tool never sends");
        }
    }

    void CheckDisplay(std::uint32_t id, std::uint32_t payload) {
        switch (id) {
        case 0: // begin
        case 2: // end
        case 4: // info
            Expect("payload bytes", payload, 0);
            break;
        case 6: { // text
            for (std::size_t i = 0; i < 3; ++i) {
                Expect("text value " + std::to_string(i), At(i, 1), 0);
            }
            const std::uint32_t length = At(3, 4);
            // Three zero bytes and the 4-byte length precede the text, so "Erasing..." with its 10
            // characters makes a payload of 17 bytes.
            Expect("payload bytes", payload, 7u + length);
            if (length > 32) {
                Fault("text of " + std::to_string(length) + " bytes");
            }
            break;
        }
        case 7: // progress
            Expect("payload bytes", payload, 4);
            Expect("progress value 0", At(0, 1), 0);
            Expect("progress mode", At(1, 1), m_rules.progressMode);
            Expect("progress value 2", At(2, 1), 0);
            if (At(3, 1) > 100) {
                Fault("progress above 100");
            }
            break;
        default:
            Fault("message the tool never sends");
        }
    }

    // Held by reference, so the rules must outlive the checker; FrameFaults keeps both within one
    // call.
    const FrameRules& m_rules;
    const WireFrame* m_frame = nullptr;
    std::size_t m_index = 0;
    std::uint32_t m_nextSector = 0;
    std::size_t m_dataOffset = 0;
    std::uint32_t m_sum = 0;
    std::vector<std::string> m_faults;
};

} // namespace

std::vector<std::string> FrameFaults(const std::vector<WireFrame>& sent, const FrameRules& rules) {
    CFrameChecker checker(rules);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        checker.Check(i, sent[i]);
    }
    // The completeness of the data can be judged only after the last frame has been seen.
    checker.Finish();
    return checker.faults();
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes) {
        if (!text.empty()) {
            text += ' ';
        }
        text += HexNumber(byte, 2);
    }
    return text;
}

std::vector<std::uint8_t> MakeContainer(std::uint32_t totalSize, std::uint16_t version, std::uint16_t build) {
    using namespace ContainerBuilder;
    const std::uint32_t fixed = Tarn::BinFile::kDirectoryBytes + Tarn::BinFile::kHeaderBytes;
    // Rejects sizes for which the subtraction below would wrap or a section would have no byte to
    // share. With exactly three payload bytes the division gives SRAM 0, ARM0 1 and CODE 2.
    if (totalSize < fixed + 3) {
        throw std::invalid_argument("container too small");
    }
    const std::uint32_t payload = totalSize - fixed;
    const std::uint32_t sram = payload / 4;
    const std::uint32_t arm = 1;
    // CODE takes whatever the other two leave, so the rounding of the division never changes the
    // total: a payload of 3000 splits into 750, 1 and 2249.
    const std::uint32_t code = payload - sram - arm;
    ImagePlan image;
    image.version = version;
    image.build = build;
    SectionPlan sections[3];
    sections[0].tag = MakeTag("SRAM");
    sections[0].size = sram;
    sections[0].address = 0x80000000;
    sections[0].content = Content::Random(1);
    sections[1].tag = MakeTag("CODE");
    sections[1].size = code;
    sections[1].address = 0xC0000000;
    sections[1].content = Content::Random(2);
    sections[2].tag = MakeTag("ARM0");
    sections[2].size = arm;
    sections[2].address = 0xFFFF0020;
    sections[2].content = Content::Random(3);
    image.sections.assign(std::begin(sections), std::end(sections));
    ContainerPlan plan;
    plan.images.push_back(image);
    return BuildContainer(plan);
}

KestoSim::Settings SmallInstrument() {
    KestoSim::Settings settings;
    settings.flash.sectorCount = 16;
    settings.flash.sectorSize = 1024;
    // 16 header bytes, a 4-byte data length, 1024 data bytes and the 2-byte checksum add up to
    // 1046.
    settings.identity.maxMessageSize = 1046;
    return settings;
}

CUpdateRig::CUpdateRig(const KestoSim::Settings& settings, std::vector<std::uint8_t> image,
                       CInstrumentPort::Clock clock)
    : port(std::make_unique<CInstrumentPort>(clock)), container(std::move(image)) {
    EnsureWx();
    // Instrument and engine are both given the port, so it has to exist first. The container was
    // already filled in the initialiser list, ready for the validation below.
    instrument = std::make_unique<KestoSim::CInstrument>(*port, settings);
    engine = std::make_unique<CUpdateEngine>(&progress, port.get());
    engine->ValidateImage(container.data(), static_cast<std::uint32_t>(container.size()));
}

// Takes the users of the port down before the port itself. Left to the members' own order, the
// container, declared last, would be destroyed before the engine.
CUpdateRig::~CUpdateRig() {
    engine.reset();
    instrument.reset();
    port.reset();
}

void CUpdateRig::Connect() {
    // Plugging in only queues the open notification; running the queue is what lets the engine see
    // it.
    port->Plug(*instrument);
    port->RunUntilIdle();
}

bool CUpdateRig::Update() {
    const bool started = engine->StartUpdate(container.data(), static_cast<std::uint32_t>(container.size()));
    port->RunUntilIdle();
    // This is the engine's answer to the start request, taken before anything ran, and says
    // nothing about how the update ended.
    return started;
}

} // namespace VkTest

// Defined outside the namespace because the program calls a global function; the counter's unnamed
// namespace is still reachable from here since it is in the same source file.
void UpdateDone() {
    ++VkTest::g_updateDone;
}
