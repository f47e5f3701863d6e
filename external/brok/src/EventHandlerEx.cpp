/*
 * Keeps a chain of wxWidgets handlers in front of an optional target and posts events, stamped
 * with this object's id, to whichever handler stands first. Changes to the chain or target end in
 * Relink, which rebuilds the links and publishes the head through an atomic, so posting never
 * reads the vector.
 */
#include "brok/EventHandlerEx.h"

#include <algorithm>

namespace Brok {

CEventHandlerEx::~CEventHandlerEx() {
    for (wxEvtHandler* handler : m_chain) {
        handler->SetNextHandler(nullptr);
        handler->SetPreviousHandler(nullptr);
    }
}

void CEventHandlerEx::SetTarget(wxEvtHandler* handler) {
    m_target = handler;
    Relink();
}

wxEvtHandler* CEventHandlerEx::GetHead() const {
    wxEvtHandler* head = m_head.load(std::memory_order_acquire);
    return head != nullptr ? head : const_cast<CEventHandlerEx*>(this);
}

void CEventHandlerEx::PostEvent(wxEvent& event) {
    event.SetId(m_id);
    GetHead()->AddPendingEvent(event);
}

void CEventHandlerEx::PostEvent(std::unique_ptr<wxEvent> event) {
    event->SetId(m_id);
    GetHead()->QueueEvent(event.release());
}

void CEventHandlerEx::PushHandler(wxEvtHandler* handler) {
    if (handler == nullptr) {
        return;
    }
    // Removing first keeps a handler from standing in the chain twice, which would tie its links
    // into a loop; a repeated push just moves it to the front.
    RemoveHandler(handler);
    m_chain.insert(m_chain.begin(), handler);
    Relink();
}

bool CEventHandlerEx::RemoveHandler(wxEvtHandler* handler) {
    auto it = std::find(m_chain.begin(), m_chain.end(), handler);
    if (it == m_chain.end()) {
        return false;
    }
    m_chain.erase(it);
    handler->SetNextHandler(nullptr);
    handler->SetPreviousHandler(nullptr);
    Relink();
    return true;
}

void CEventHandlerEx::Relink() {
    wxEvtHandler* tail = m_target != nullptr ? m_target : this;
    for (std::size_t i = 0; i < m_chain.size(); ++i) {
        m_chain[i]->SetPreviousHandler(i == 0 ? nullptr : m_chain[i - 1]);
        m_chain[i]->SetNextHandler(i + 1 < m_chain.size() ? m_chain[i + 1] : tail);
    }
    // With an empty chain and no target this stores null, and GetHead then falls back to this
    // object.
    m_head.store(m_chain.empty() ? m_target : m_chain.front(), std::memory_order_release);
}

} // namespace Brok
