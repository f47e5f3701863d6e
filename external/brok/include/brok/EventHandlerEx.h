// The base of every object that posts events to the GUI thread: the USB factory, its streams and the
// USB port. An event is posted to the head of the object's handler chain, which is its target (or the
// object itself) until handlers are pushed in front of it.
#pragma once

#include <atomic>
#include <memory>
#include <vector>
#include <wx/event.h>

namespace Brok {

class CEventHandlerEx : public wxEvtHandler {
public:
    explicit CEventHandlerEx(int id = -1) : m_id(id) {}
    CEventHandlerEx(const CEventHandlerEx&) = delete;
    CEventHandlerEx& operator=(const CEventHandlerEx&) = delete;
    ~CEventHandlerEx() override;

    // GUI thread. The handler at the end of the chain (null: this object itself).
    void SetTarget(wxEvtHandler* handler);
    int GetId() const { return m_id; }
    // The head of the chain: the last handler pushed, else the target, else this object.
    wxEvtHandler* GetHead() const;

    // Any thread. Stamps the event with this object's id and queues a copy (Clone, which every event class
    // of the transport makes deep) for the head of the chain; it is processed on the GUI thread.
    void PostEvent(wxEvent& event);
    // Any thread. The same for an event the caller built for posting alone: it is queued itself, without
    // a copy (its texts must not share a buffer with any other string, as CEvent ensures).
    void PostEvent(std::unique_ptr<wxEvent> event);

    // GUI thread. Puts handler in front of the chain: events posted afterwards reach it first and travel
    // on to the older handlers and the target while handlers Skip them.
    void PushHandler(wxEvtHandler* handler);
    // GUI thread. Takes handler out of the chain, wherever it stands. False if it is not in it.
    bool RemoveHandler(wxEvtHandler* handler);

private:
    void Relink();

    int m_id;
    wxEvtHandler* m_target = nullptr;
    // Pushed handlers, newest first. The links between them are the handlers' own next/previous links;
    // the target's links are never touched, since a window cannot be part of a handler chain.
    std::vector<wxEvtHandler*> m_chain;
    std::atomic<wxEvtHandler*> m_head{nullptr};
};

} // namespace Brok
