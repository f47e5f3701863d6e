// The window tests run inside one application object on a virtual X display (their own when none is
// set); failed library assertions and unmet dialog expectations become test failures.
#include "GuiTest.h"
#ifndef _WIN32
#include "VirtualDisplay.h"
#endif

#include "ProgramResources.h"
#include "language/Language.h"

#include "platform/virtual/VirtualDesktop.h"

#include <cstdlib>
#include <wx/init.h>
#include <wx/translation.h>

namespace {

void ReportAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg) {
    ADD_FAILURE_AT(file.utf8_str(), line)
        << "wxWidgets assertion in " << func.utf8_str() << ": " << cond.utf8_str() << " " << msg.utf8_str();
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests)) {
        // Listing the tests needs no display.
        return RUN_ALL_TESTS();
    }
#ifndef _WIN32
    GuiTest::CVirtualDisplay display;
    if (std::string error; !display.StartIfNeeded(error)) {
        std::fprintf(stderr, "no display, and no virtual one: %s\n", error.c_str());
        return 1;
    }
#endif
    // English, whatever the machine's language, unless the test names one (KESTO_LANGUAGE, see
    // CMakeLists.txt): the tests in every language run the same program.
    const char* language = std::getenv("KESTO_LANGUAGE");
    const Platform::Virtual::CResources resources(ProgramResources());
    if (language != nullptr && *language != '\0' &&
        Language::UseLanguage({language}, {VK_CATALOG_DIR, VK_PSEUDO_CATALOG_DIR}, resources) != language) {
        std::fprintf(stderr, "no catalog for the language %s\n", language);
        return 1;
    }
    wxApp::SetInstance(new CImageTransferApp(GuiTest::MakeTestPlatform()));
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "cannot start the GUI library (no display?)\n");
        return 1;
    }
    wxSetAssertHandler(ReportAssert);
    GuiTest::PrepareApplication();
    const int result = RUN_ALL_TESTS();
    GuiTest::FinishApplication();
    wxEntryCleanup();
    // The catalogs' loader reads the resources of this function.
    wxTranslations::Set(nullptr);
    return result;
}
