/*
 * Takes the driver installer out of the program's resources, writes it to a new file in a private
 * temporary folder, runs it and waits for it to end. The steps depend on each other in that order,
 * so the first failure is reported and ends the command with Exit::DriverNotInstalled. The
 * diagnostics log gets a line before the run and one after it, whatever its outcome.
 */
#include "ProgramResources.h"
#include "cli/Commands.h"
#include "log/Diagnostics.h"
#include "tool/AppPlatform.h"
#include "platform/CatalogMark.h"

#include "platform/Desktop.h"

#include <string>

namespace Cli {

namespace {

// Longest temporary folder path accepted, in characters.
constexpr std::size_t kMaxTempPathChars = 260;
constexpr const char* kInstallerName = "Orvane USB Driver Setup";

} // namespace

Exit RunInstallDriver(IAppPlatform& platform, CReporter& reporter) {
    Platform::IDesktop& desktop = platform.Desktop();
    Platform::ResourceData installer;
    if (!desktop.Resources().Find(ProgramResource::kBinaryType,
                                  Platform::ResourceId(ProgramResource::kDriverInstallerId), installer)) {
        reporter.Error(VK_CATALOG_TEXT("the program carries no driver installer (its resource is missing)"),
                       Exit::DriverNotInstalled);
        return Exit::DriverNotInstalled;
    }
    // As the window does it: a folder that no other user can enter, a file that did not exist before.
    Platform::ITempFolder& temp = desktop.TempFolder();
    std::string tempPath;
    if (!temp.GetTempPath(kMaxTempPathChars, tempPath)) {
        // Drops whatever a failed lookup left behind; the command goes on, and CreatePrivateFolder
        // decides what happens with an empty path.
        tempPath.clear();
    }
    std::string folder;
    const std::string path = std::string(kInstallerName) + Platform::kInstallerFileSuffix;
    if (!temp.CreatePrivateFolder(tempPath, folder)) {
        reporter.Error(
            Catalog::Filled(VK_CATALOG_TEXT("no private temporary folder could be made in %s for the "
                                            "driver installer"),
                            {tempPath}),
            Exit::DriverNotInstalled);
        return Exit::DriverNotInstalled;
    }
    // No separator is added between the two, so folder must already end with one; path is only the
    // file name.
    if (!temp.WriteNewFile(folder + path, installer.data, installer.size)) {
        reporter.Error(Catalog::Filled(VK_CATALOG_TEXT("the driver installer could not be written to %s"),
                                       {folder + path}),
                       Exit::DriverNotInstalled);
        return Exit::DriverNotInstalled;
    }
    Diagnostics::Line("driver installer", wxString::FromUTF8("running " + folder + path + " without asking"));
    // Blocks until the installer ends. An empty result means it never started, which is kept apart
    // from an installer that ran and failed.
    const std::optional<int> status = desktop.Launcher().RunAndWait(folder + path, folder);
    Diagnostics::Line("driver installer",
                      status ? wxString::Format("ended with %d", *status) : wxString("not started"));
    if (!status) {
        reporter.Error(VK_CATALOG_TEXT("the driver installer could not be started"),
                       Exit::DriverNotInstalled);
        return Exit::DriverNotInstalled;
    }
    // The installer's own status appears only in the message: if it ends with 5, the text says 5
    // and the command still returns 8.
    if (*status != 0) {
        reporter.Error(
            Catalog::Filled(VK_CATALOG_TEXT("the driver installer failed (exit status %s); it needs an "
                                            "administrator"),
                            {std::to_string(*status)}),
            Exit::DriverNotInstalled);
        return Exit::DriverNotInstalled;
    }
    // Reached only on exit status 0, which is the sole evidence of success used here.
    reporter.Fact("driver", VK_CATALOG_TEXT("The Orvane USB Driver package is installed."));
    return Exit::Done;
}

} // namespace Cli
