// What the tests of the update engine and its clients share: the wx library set up once, a status sink
// that records every call, the application's UpdateDone counted, and small OS containers.
#pragma once

#include "InstrumentPort.h"
#include "engine/IProgress.h"
#include "engine/ITProtocol.h"
#include "engine/UpdateEngine.h"

#include <kestosim/Instrument.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace VkTest {

// Initialises the wx library for the whole test program (once); call from every fixture.
void EnsureWx();

// How often the program's UpdateDone() has been called so far.
int UpdateDoneCount();

// Records every IProgress call as one line: "progress 30", "status Sending update...", "message ...",
// "os v1.44", "enable 1", "details ...".
class CProgressRecorder : public IProgress {
public:
    void SetProgress(int percent) override;
    void SetStatus(const wxString& text) override;
    void SetMessage(const wxString& text) override;
    void SetOSVersion(const wxString& text) override;
    void EnableUpdate(bool enable) override;
    void SetDetails(const wxString& text) override;

    const std::vector<std::string>& Calls() const { return m_calls; }
    // The calls recorded since the last Take, which then starts a new section.
    std::vector<std::string> Take();
    void Clear();
    // The text of the last status or message call, "" if none.
    std::string LastText() const;
    // Whether a call equal to line was recorded.
    bool Saw(const std::string& line) const;
    std::vector<int> Percentages() const;
    bool UpdateEnabled() const { return m_enabled; }

private:
    void Record(const std::string& line);

    std::vector<std::string> m_calls;
    std::size_t m_taken = 0;
    bool m_enabled = false;
};

// Records the image-transfer client's completion.
class CFinishRecorder : public IITFinish {
public:
    void ITProtocolFinished(bool succeeded) override { results.push_back(succeeded); }
    std::vector<bool> results;
};

// One frame the tool sent, in words: "ctrl versionspec 0", "ctrl version", "ctrl protocols", "ctrl reboot 4",
// "it info", "it erase 3", "it begin 00400000 5000", "it data 1024", "it end 0102", "ui info", "ui begin",
// "ui text Erasing...", "ui progress 0 30" (mode and percentage), "ui end"; anything else by its numbers.
std::string DescribeFrame(const WireFrame& frame);
// Every frame the tool sent over the port so far, described.
std::vector<std::string> DescribeSent(const CInstrumentPort& port);
// The frames of one protocol among them.
std::vector<std::string> DescribeSent(const CInstrumentPort& port, std::uint32_t protocol);

// What every frame the tool sends must hold beyond the values DescribeFrame shows.
struct FrameRules {
    std::uint32_t itVersion = 3;          // version of every image-transfer frame
    std::uint32_t flashBase = 0x00400000; // address of the transfer begin
    std::vector<std::uint8_t> image;      // the bytes the data messages carry, in order
    std::uint32_t progressMode = 0;       // second value of every display progress
};
// Checks every field of every frame the tool sent, reserved and constant ones included: length field,
// checksum, protocol version, payload size of the message, zero fields, the erase sectors in order from
// 0, the begin's address and size, the data as the image's bytes in order and complete, the end's
// checksum, the display's zero values and progress mode. Returns one line per fault found.
std::vector<std::string> FrameFaults(const std::vector<WireFrame>& sent, const FrameRules& rules);

// Hex text of bytes, "00 00 00 12 ...".
std::string Hex(const std::vector<std::uint8_t>& bytes);

// A valid container: one image of the given version and build with three sections ("SRAM", "CODE",
// "ARM0") whose stored sizes add up so that the whole container has exactly totalSize bytes (at least
// the directory, the header and three bytes).
std::vector<std::uint8_t> MakeContainer(std::uint32_t totalSize, std::uint16_t version, std::uint16_t build);

// The small instrument of most engine tests: update area of 16 sectors of 1024 bytes, frames of at most
// 1046 bytes (data messages of 1024 bytes).
KestoSim::Settings SmallInstrument();
// The container of most engine tests: 3856 bytes (4 sectors, 4 blocks), version 144, build 2808.
constexpr std::uint32_t kSmallContainerSize = 3856;
constexpr std::uint16_t kImageVersion = 144;
constexpr std::uint16_t kImageBuild = 2808;

// An engine on a port with a virtual instrument, made in the order the program makes them and
// destroyed in the reverse order: status sink, port, instrument, engine. The engine has validated the
// container; the instrument is not plugged in yet.
class CUpdateRig {
public:
    explicit CUpdateRig(const KestoSim::Settings& settings = SmallInstrument(),
                        std::vector<std::uint8_t> image = MakeContainer(kSmallContainerSize, kImageVersion,
                                                                        kImageBuild),
                        CInstrumentPort::Clock clock = CInstrumentPort::Clock::Virtual);
    ~CUpdateRig();

    // Plugs the instrument in and runs until the engine has read its versions (or stopped).
    void Connect();
    // Presses Update and runs until nothing is left but waiting on a reply timeout.
    bool Update();
    // Runs queued work until only reply timeouts are left.
    void Run() { port->RunUntilIdle(); }

    CProgressRecorder progress;
    std::unique_ptr<CInstrumentPort> port;
    std::unique_ptr<KestoSim::CInstrument> instrument;
    std::unique_ptr<CUpdateEngine> engine;
    std::vector<std::uint8_t> container;
};

} // namespace VkTest
