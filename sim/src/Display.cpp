/*
 * Models the display as a claim, the last text and progress shown, and a history of the requests.
 * Begin claims the display and End gives it up; in between, ShowText and ShowProgress change what
 * is shown. Requests outside a claim are still recorded, with shown set to false.
 */
#include "kestosim/Display.h"

#include <algorithm>

namespace KestoSim {
namespace {

// A display reports at most this many elements.
constexpr std::size_t kMaxElements = 8;
// The element kind that shows a line of text.
constexpr std::uint8_t kTextElement = 0;
constexpr std::size_t kPercentValue = 3;

} // namespace

CDisplay::CDisplay(const DisplaySettings& settings) : m_settings(settings) {}

std::vector<DisplayElement> CDisplay::Elements() const {
    const std::size_t count = std::min(m_settings.elements.size(), kMaxElements);
    return std::vector<DisplayElement>(m_settings.elements.begin(), m_settings.elements.begin() + count);
}

bool CDisplay::HasText() const {
    const std::vector<DisplayElement> elements = Elements();
    return std::any_of(elements.begin(), elements.end(),
                       [](const DisplayElement& element) { return element.kind == kTextElement; });
}

void CDisplay::Begin() {
    m_claimed = true;
    DisplayEvent event;
    event.kind = DisplayEvent::Kind::Begin;
    event.shown = true;
    m_history.push_back(event);
}

void CDisplay::End() {
    m_claimed = false;
    DisplayEvent event;
    event.kind = DisplayEvent::Kind::End;
    event.shown = true;
    m_history.push_back(event);
}

void CDisplay::ShowText(const std::string& text) {
    DisplayEvent event;
    event.kind = DisplayEvent::Kind::Text;
    event.text = text;
    // Text needs the claim and a text element among the first eight; otherwise m_text keeps the
    // last line that was shown.
    event.shown = m_claimed && HasText();
    if (event.shown) {
        m_text = text;
    }
    m_history.push_back(event);
}

void CDisplay::ShowProgress(const std::array<std::uint8_t, 4>& values) {
    DisplayEvent event;
    event.kind = DisplayEvent::Kind::Progress;
    event.values = values;
    event.shown = m_claimed;
    if (event.shown) {
        // The last of the four values is the one kept: {0, 0, 0, 75} sets m_progress to 75.
        m_progress = values[kPercentValue];
    }
    m_history.push_back(event);
}

} // namespace KestoSim
