#pragma once
// The first line of every run in the diagnostics: what support needs before anything else, the tool's
// version and build, the OS it carries, the system and the backend the program runs on.
#include <string>

namespace Platform {
class IResources;
}

namespace StartLine {

// "<program> <version> (build N); carries <OS>; system <description>; backend <backend>"
std::string Text(const std::string& program, const Platform::IResources& resources, const std::string& system,
                 const std::string& backend);

// Writes it as the "start" line, with the system the program runs on.
void Write(const std::string& program, const Platform::IResources& resources, const std::string& backend);

} // namespace StartLine
