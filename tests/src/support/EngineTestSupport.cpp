/*
 * Turns what the update engine reports into data that tests can compare. Each progress call
 * becomes one text line with a prefix for its kind, appended to a list in call order, and the
 * queries find lines again by the same prefixes. Take hands out the list in sections by
 * remembering how far it has read. A process-wide counter stands in for the application's
 * completion hook, and a builder makes containers of an exact size. EnsureWx has to run before
 * anything that needs the wx library.
 */
#include "EngineTestSupport.h"

#include "UpdateDone.h"

#include <containerbuilder/ContainerSpec.h>
#include <tarn/BinFile.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <wx/init.h>

namespace VkTest {

namespace {
// Shared by the whole test program and not reset here, so a test should compare the count before
// and after its own action.
int g_updateDone = 0;

// Writers and queries share these prefixes. The trailing space is part of them, so cutting off the
// prefix leaves just the text.
constexpr const char* kStatusPrefix = "status ";
constexpr const char* kMessagePrefix = "message ";
constexpr const char* kProgressPrefix = "progress ";
} // namespace

void EnsureWx() {
    // Static, so that wx stays initialised until the program exits and not just until this call
    // returns.
    static std::unique_ptr<wxInitializer> initializer;
    if (!initializer) {
        initializer = std::make_unique<wxInitializer>();
        if (!initializer->IsOk()) {
            throw std::runtime_error("the wx library could not be initialised");
        }
    }
}

int UpdateDoneCount() { return g_updateDone; }

void CProgressRecorder::Record(const std::string& line) { m_calls.push_back(line); }

void CProgressRecorder::SetProgress(int percent) { Record(kProgressPrefix + std::to_string(percent)); }
void CProgressRecorder::SetStatus(const wxString& text) { Record(kStatusPrefix + text.ToStdString()); }
void CProgressRecorder::SetMessage(const wxString& text) { Record(kMessagePrefix + text.ToStdString()); }
void CProgressRecorder::SetOSVersion(const wxString& text) { Record("os " + text.ToStdString()); }
void CProgressRecorder::EnableUpdate(bool enable) {
    m_enabled = enable;
    Record(enable ? "enable 1" : "enable 0");
}
void CProgressRecorder::SetDetails(const wxString& text) { Record("details " + text.ToStdString()); }

std::vector<std::string> CProgressRecorder::Take() {
    std::vector<std::string> section(m_calls.begin() + static_cast<std::ptrdiff_t>(m_taken), m_calls.end());
    m_taken = m_calls.size();
    return section;
}

// Both must be reset together: a position left beyond the end of the emptied list would give Take
// an invalid range.
void CProgressRecorder::Clear() {
    m_calls.clear();
    m_taken = 0;
}

std::string CProgressRecorder::LastText() const {
    // Searching from the back finds the newest status or message, whichever of the two kinds it
    // is.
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

std::vector<std::uint8_t> MakeContainer(std::uint32_t totalSize, std::uint16_t version, std::uint16_t build) {
    using namespace ContainerBuilder;
    const std::uint32_t fixed = Tarn::BinFile::kDirectoryBytes + Tarn::BinFile::kHeaderBytes;
    // Below three payload bytes the split would fail: with 0 bytes, code would wrap round to a
    // huge unsigned number.
    if (totalSize < fixed + 3) {
        throw std::invalid_argument("container too small");
    }
    const std::uint32_t payload = totalSize - fixed;
    const std::uint32_t sram = payload / 4;
    const std::uint32_t arm = 1;
    // CODE takes whatever the others leave, so rounding loses nothing. A payload of 103 bytes
    // gives 25 for SRAM, 1 for ARM0 and 77 for CODE.
    const std::uint32_t code = payload - sram - arm;
    ImageSpec image;
    image.version = version;
    image.build = build;
    SectionSpec sections[3];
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
    ContainerSpec spec;
    spec.images.push_back(image);
    return BuildContainer(spec);
}

} // namespace VkTest

// Defined in the global namespace to match the declaration in UpdateDone.h, so a call from the
// engine ends up in the counter.
void UpdateDone() { ++VkTest::g_updateDone; }
