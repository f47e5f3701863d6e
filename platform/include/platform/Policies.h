#pragma once
// The settings an administrator makes for every user of the computer (on Windows the values of
// HKLM\SOFTWARE\Policies\Orvane\Velmar Kesto 4 OS Update, set by hand, a .reg file or group policy).
#include <cstdint>
#include <optional>
#include <string>

namespace Platform {

// DWORD 1: the tool does not offer its driver installer (IT deploys the driver itself).
constexpr const char* kPolicyNoDriverOffer = "NoDriverOffer";

class IPolicies {
public:
    virtual ~IPolicies() = default;
    // The machine's value of that name; none when it is not set (or not a DWORD, or cannot be read).
    virtual std::optional<std::uint32_t> Value(const std::string& name) const = 0;
};

// The policy that stops the driver offer is set to 1.
inline bool DriverOfferDisabled(const IPolicies& policies) {
    return policies.Value(kPolicyNoDriverOffer).value_or(0) == 1;
}

} // namespace Platform
