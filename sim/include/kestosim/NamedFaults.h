#pragma once
// The instrument's faults by the names that the demo and the instrument on a real bus take on their
// command lines: a refused erase, transfer begin or end, a reboot into the update image that comes
// back in the OS, a reboot that never happens, a wrong version after the update, a device held by
// another program.
#include <string>
#include <vector>

#include "kestosim/Faults.h"

namespace KestoSim {

// Arms the fault of that name; false for a name that is not one of NamedFaultNames().
bool ArmNamedFault(const std::string& name, Faults& faults);
std::vector<std::string> NamedFaultNames();

} // namespace KestoSim
