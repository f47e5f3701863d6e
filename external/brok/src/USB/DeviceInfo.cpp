/*
 * Decides whether a device passes a filter: a listed product and the kind must both match, so an
 * empty product list accepts nothing.
 */
#include "brok/USB/DeviceInfo.h"

#include <algorithm>

namespace Brok {
namespace USB {

bool StreamFilter::Matches(const DeviceInfo& info) const {
    const bool product = std::any_of(productIds.begin(), productIds.end(), [&info](int id) {
        return id == kAnyProduct || id == static_cast<int>(info.productId);
    });
    return product && (kind == kAnyKind || kind == info.kind);
}

} // namespace USB
} // namespace Brok
