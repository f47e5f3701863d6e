// What the command tells a user whose instrument could not be opened: where the system's text already
// names the fix for this session (no rule, another session, plugged in before the rule, a session nobody
// could tell), that fix alone; a general one after it would contradict it. Any other failure gets the
// general advice.
#include "cli/InstrumentPool.h"

#include "brok/USB/USBResult.h"
#include "platform/SystemError.h"

#include <gtest/gtest.h>
#include <string>

namespace {

std::string OpenFailed(std::uint32_t error) {
    return Brok::USB::GetResultText(Brok::USB::USBResult(Brok::USB::kUSBOpenFailed, error));
}

std::string Utf8(const std::wstring& text) {
    return std::string(wxString(text).utf8_str());
}

TEST(OpenFailureAdvice, TheSystemsFixForTheSessionStandsAlone) {
    const std::string general = "check that you may use it";
    const struct {
        const char* what;
        std::uint32_t error;
        bool ownFix;
    } cases[] = {
        {"no access rule", Platform::kErrorDevicePermission, true},
        {"another session", Platform::kErrorDevicePermissionNotLocal, true},
        {"plugged in before the rule", Platform::kErrorDevicePermissionReplug, true},
        {"session unknown", Platform::kErrorDevicePermissionUnknownSession, true},
        {"access denied by the driver", Platform::kErrorAccessDenied, false},
        {"not found", Platform::kErrorFileNotFound, false},
        {"not working", Platform::kErrorGenFailure, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string failure = OpenFailed(c.error);
        const std::string advice = Cli::OpenFailureAdvice(
            wxString::FromUTF8(failure.c_str()), Brok::USB::USBResult(Brok::USB::kUSBOpenFailed, c.error));
        EXPECT_EQ(advice.rfind("the instrument could not be opened", 0), 0u) << advice;
        EXPECT_NE(advice.find(failure), std::string::npos) << "the transport's text is kept: " << advice;
        EXPECT_NE(advice.find(Utf8(Platform::FormatSystemMessage(c.error))), std::string::npos) << advice;
        EXPECT_EQ(advice.find(general) != std::string::npos, !c.ownFix) << advice;
    }
}

} // namespace
