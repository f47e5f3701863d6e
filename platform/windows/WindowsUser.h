#pragma once
// The user this process runs as.
#include <string>

namespace Platform::Windows {

// The current user's SID as text ("S-1-5-21-..."); empty when the token cannot be read.
std::wstring CurrentUserSid();

} // namespace Platform::Windows
