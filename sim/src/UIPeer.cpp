/*
 * Answers the display protocol from the instrument's display model. Result codes come from the
 * fault settings, so a test can make a request fail; begin and end touch the display only when
 * that code is ok. Text and progress go straight to the display without a reply.
 */
#include <algorithm>
#include <array>
#include <string>

#include "kestosim/Instrument.h"

#include "Peers.h"

namespace KestoSim {

using namespace Tarn::Protocol::UI;

CUIPeer::CUIPeer(Tarn::Port::CPortBase* port, CInstrument& instrument)
    : CUIBase(port), m_instrument(instrument) {}

void CUIPeer::OnQryInfo(const CQryInfo& /*msg*/) {
    CRpyInfo reply(this);
    reply.result = m_instrument.m_faults.displayInfoResult;
    // The elements are filled in whatever the result code says, so a reply with a failure code
    // still carries them.
    const std::vector<DisplayElement> elements = m_instrument.m_display.Elements();
    // The reply has room for kMaxInfoEntries; elements beyond that are left out, and count matches
    // what was copied.
    reply.count = static_cast<std::uint32_t>(std::min<std::size_t>(elements.size(), kMaxInfoEntries));
    for (std::uint32_t i = 0; i < reply.count; ++i) {
        reply.entries[i].values[0] = elements[i].kind;
        reply.entries[i].values[1] = elements[i].value1;
        reply.entries[i].values[2] = elements[i].value2;
    }
    SendReply(*this, reply);
}

void CUIPeer::OnReqBegin(const CReqBegin& /*msg*/) {
    CAckBegin reply(this);
    reply.result = m_instrument.m_faults.displayBeginResult;
    if (reply.result == kResultOk) {
        m_instrument.m_display.Begin();
    }
    SendReply(*this, reply);
}

void CUIPeer::OnReqEnd(const CReqEnd& /*msg*/) {
    CAckEnd reply(this);
    reply.result = m_instrument.m_faults.displayEndResult;
    if (reply.result == kResultOk) {
        m_instrument.m_display.End();
    }
    SendReply(*this, reply);
}

void CUIPeer::OnReqText(const CReqText& msg) {
    // The length comes from the message, so the text needs no terminator.
    m_instrument.m_display.ShowText(std::string(msg.text, msg.GetTextLength()));
}

void CUIPeer::OnReqProgress(const CReqProgress& msg) {
    std::array<std::uint8_t, kProgressValues> values{};
    for (std::uint32_t i = 0; i < kProgressValues; ++i) {
        // Only the low byte is kept: 300 would become 44.
        values[i] = static_cast<std::uint8_t>(msg.values[i]);
    }
    m_instrument.m_display.ShowProgress(values);
}

} // namespace KestoSim
