/*
 * Plays the link between a first and a later program instance: it returns preset answers, counts
 * the calls, and passes raise requests and refusals to the callbacks last given.
 */
#include "platform/virtual/VirtualSessionInstance.h"

#include <utility>

namespace Platform::Virtual {

InstanceRole CSessionInstance::Claim() {
    ++claims;
    return role;
}

bool CSessionInstance::AskFirstToRaise() {
    ++asks;
    return firstAnswers;
}

void CSessionInstance::OnRaise(std::function<void()> raise, std::function<void(const std::string&)> refused) {
    m_raise = std::move(raise);
    m_refused = std::move(refused);
    hearing = true;
}

void CSessionInstance::StopHearing() {
    m_raise = nullptr;
    m_refused = nullptr;
    hearing = false;
}

void CSessionInstance::Request() {
    // Before OnRaise or after StopHearing there is no callback, so the request is only counted.
    if (!m_raise) {
        ++unheard;
        return;
    }
    m_raise();
}

void CSessionInstance::Refuse(const std::string& reason) {
    if (m_refused) {
        m_refused(reason);
    }
}

} // namespace Platform::Virtual
