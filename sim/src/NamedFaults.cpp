/*
 * Keeps one table from fault names to small functions that each set one field of a Faults. Arming
 * and listing both read that table, so a new entry is accepted and listed without further change.
 * Faults armed by successive calls add up, since a setter leaves the other fields alone.
 */
#include "kestosim/NamedFaults.h"

#include <functional>
#include <map>

namespace KestoSim {
namespace {

// The refused erase and the wrong version the faults give.
constexpr std::uint32_t kRefusedSector = 2;
// Versions count hundredths: a container of version 144 still installs, but the OS then reports 1,
// that is 0.01.
constexpr std::uint16_t kWrongVersion = 1;

const std::map<std::string, std::function<void(Faults&)>>& Setters() {
    static const std::map<std::string, std::function<void(Faults&)>> setters{
        {"refuse-erase", [](Faults& faults) { faults.refuseEraseOfSector = kRefusedSector; }},
        {"refuse-begin", [](Faults& faults) { faults.xfrBeginResult = kInjectedResult; }},
        {"refuse-end", [](Faults& faults) { faults.xfrEndResult = kInjectedResult; }},
        {"stay-in-os", [](Faults& faults) { faults.stayInOsAfterReboot = true; }},
        {"no-reboot", [](Faults& faults) { faults.ignoreReboot = true; }},
        {"wrong-version", [](Faults& faults) { faults.versionAfterUpdate = kWrongVersion; }},
        {"busy", [](Faults& faults) { faults.heldByOtherProgram = true; }},
    };
    return setters;
}

} // namespace

// Names must match exactly, including case; an unknown one leaves faults unchanged.
bool ArmNamedFault(const std::string& name, Faults& faults) {
    const auto setter = Setters().find(name);
    if (setter == Setters().end()) {
        return false;
    }
    setter->second(faults);
    return true;
}

// The map's ordering makes the list alphabetical, from "busy" to "wrong-version".
std::vector<std::string> NamedFaultNames() {
    std::vector<std::string> names;
    for (const auto& entry : Setters()) {
        names.push_back(entry.first);
    }
    return names;
}

} // namespace KestoSim
