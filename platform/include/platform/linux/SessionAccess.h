#pragma once
// Which fix applies when this user may not open the instrument: the access rule gives the device to the
// user of the active session at the computer's own seat (udev's uaccess tag), so what matters is whether
// the rule is installed and whether this program runs in that session, as systemd-logind tells.
#include "platform/linux/LibusbUsbPlatform.h"

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Platform {
namespace Linux {

struct SessionAccessOptions {
    // Where the access rule may be installed: by the package, by an older package, by the installer.
    std::vector<std::string> rulePaths = {"/usr/lib/udev/rules.d/70-velmar-kesto4.rules",
                                          "/lib/udev/rules.d/70-velmar-kesto4.rules",
                                          "/etc/udev/rules.d/70-velmar-kesto4.rules"};
    // The bus on which logind answers; empty: the system bus.
    std::string busAddress;
    // How long connecting and each call may take: a bus that does not answer must not hold up the tool.
    std::chrono::milliseconds timeout{2000};
    // The process whose session is asked for.
    pid_t pid = 0;
};

// Looks at the rule files, and asks logind for the session of options.pid (0: this process). A
// session is local when logind says it is active, not remote and on a seat.
AccessSituation ProbeAccessSituation(const SessionAccessOptions& options = SessionAccessOptions());

} // namespace Linux
} // namespace Platform
