#pragma once
// What the first Ctrl+C during an update says: what stopping would do at the step the update is in.
#include "engine/UpdateEngine.h"

#include <string>

namespace Cli {

// inUpdateImage: the instrument runs its update image now (it is in it from its reboot into it until
// its restart into the new OS).
std::string StopWarning(UpdateEngineState state, bool inUpdateImage);

} // namespace Cli
