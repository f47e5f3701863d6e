// What the tests of the update engine and its clients share: the wx library set up once, a status sink
// that records every call, the application's UpdateDone counted, and small OS containers.
#pragma once

#include "IProgress.h"
#include "ITProtocol.h"
#include "InstrumentPort.h"

#include <cstdint>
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

// One frame the tool sent, in words: "ctrl spec 0", "ctrl version", "ctrl protocols", "ctrl reboot 4",
// "it info", "it erase 3", "it begin 00400000 5000", "it data 1024", "it end 0102", "ui info", "ui begin",
// "ui text Erasing...", "ui progress 0 30" (mode and percentage), "ui end"; anything else by its numbers.
std::string DescribeFrame(const WireFrame& frame);
// Every frame the tool sent over the port so far, described.
std::vector<std::string> DescribeSent(const CInstrumentPort& port);
// The frames of one protocol among them.
std::vector<std::string> DescribeSent(const CInstrumentPort& port, std::uint32_t protocol);

// Hex text of bytes, "00 00 00 12 ...".
std::string Hex(const std::vector<std::uint8_t>& bytes);

// A valid container: one image of the given version and build with three sections ("SRAM", "CODE",
// "ARM0") whose stored sizes add up so that the whole container has exactly totalSize bytes (at least
// the directory, the header and three bytes).
std::vector<std::uint8_t> MakeContainer(std::uint32_t totalSize, std::uint16_t version, std::uint16_t build);

} // namespace VkTest
