// How the display client reports the outcome of its requests that have a reply.
#pragma once

#include <tarn/Protocol/UI/UIMessages.h>

namespace Brok {
namespace Protocol {
namespace UI {

// Implemented by the owner of a CUIProtocol. Each callback is made after the client's state has been
// updated, so it may issue the next request at once. A request that times out or meets a port error
// gets no callback.
class IUIFinish {
public:
    // CAckBegin arrived; failed when its result was not 0.
    virtual void AfterUIBegin(bool failed) = 0;
    // CAckEnd arrived; failed when its result was not 0.
    virtual void AfterUIEnd(bool failed) = 0;
    // CRpyInfo arrived. failed: the instrument refused (count is then 0). entries points at the client's
    // stored entries, of which the first count are valid.
    virtual void OnInfoRecevied(bool failed, unsigned count,
                                const Tarn::Protocol::UI::InfoEntry* entries) = 0;
    virtual ~IUIFinish() = default;
};

} // namespace UI
} // namespace Protocol
} // namespace Brok
