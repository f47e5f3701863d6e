/*
 * Joins the version answer, the operating system and the backend into one line for the
 * diagnostics.
 */
#include "main/StartLine.h"

#include "cli/CommandLine.h"
#include "log/Diagnostics.h"

#include <wx/utils.h>

namespace StartLine {

std::string Text(const std::string& program, const Platform::IResources& resources, const std::string& system,
                 const std::string& backend) {
    // The answer of --version, made one line.
    std::string version = CommandLine::VersionText(program, resources);
    // Line breaks at the end go first, or the system would land on a line of its own.
    while (!version.empty() && version.back() == '\n') {
        version.pop_back();
    }
    // The nine characters replaced include the line break; the new text has none, so the loop
    // ends: "1.2\nCarries 1.44" becomes "1.2; carries 1.44".
    for (std::size_t found = version.find("\nCarries "); found != std::string::npos;
         found = version.find("\nCarries ")) {
        version.replace(found, 9, "; carries ");
    }
    return version + "; system " + system + "; backend " + backend;
}

void Write(const std::string& program, const Platform::IResources& resources, const std::string& backend) {
    Diagnostics::Line(
        "start", wxString::FromUTF8(Text(program, resources, wxGetOsDescription().ToStdString(), backend)));
}

} // namespace StartLine
