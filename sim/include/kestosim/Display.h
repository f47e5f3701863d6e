// The instrument's display as the display protocol drives it: claimed by CReqBegin, released by
// CReqEnd, showing the last text and progress it was sent. It keeps them across reboots.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kestosim/Settings.h"

namespace KestoSim {

struct DisplayEvent {
    enum class Kind { Begin, End, Text, Progress };
    Kind kind = Kind::Text;
    std::string text;                     // Text
    std::array<std::uint8_t, 4> values{}; // Progress: the four values as received
    // Whether it reached the screen: text and progress only while claimed, text only on a display
    // with a text element.
    bool shown = false;
};

class CDisplay {
public:
    explicit CDisplay(const DisplaySettings& settings);

    bool IsPresent() const { return m_settings.present; }
    std::uint32_t ProtocolVersion() const { return m_settings.protocolVersion; }
    bool HasText() const;
    // The entries its CRpyInfo reports (at most 8).
    std::vector<DisplayElement> Elements() const;

    bool IsClaimed() const { return m_claimed; }
    const std::string& Text() const { return m_text; }
    // The percentage last shown (the fourth value of CReqProgress); -1 before any.
    int Progress() const { return m_progress; }
    // Every begin, end, text and progress received, oldest first.
    const std::vector<DisplayEvent>& History() const { return m_history; }

    void Begin();
    void End();
    void ShowText(const std::string& text);
    void ShowProgress(const std::array<std::uint8_t, 4>& values);
    // A reboot ends any claim.
    void Release() { m_claimed = false; }

private:
    DisplaySettings m_settings;
    bool m_claimed = false;
    std::string m_text;
    int m_progress = -1;
    std::vector<DisplayEvent> m_history;
};

} // namespace KestoSim
