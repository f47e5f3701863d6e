// A dialog that no test expects fails the test at once instead of waiting for a user.
#include "GuiTest.h"

#include <gtest/gtest-spi.h>

using namespace GuiTest;

namespace {

class UnexpectedDialogTest : public CWindowTest {};

TEST_F(UnexpectedDialogTest, AnUnexpectedMessageBoxFailsTheTestAndIsCancelled) {
    static int answer = 0;
    // The macro catches the failure that the box records and passes only if there is exactly one,
    // non-fatal and containing this text, so this test itself stays green.
    EXPECT_NONFATAL_FAILURE(answer = wxMessageBox("Nobody expects this box.", "Surprise", wxYES_NO),
                            "unexpected dialog \"Surprise\": Nobody expects this box.");
    // The box offers Yes and No alone, so wxCANCEL cannot have come from one of its buttons.
    EXPECT_EQ(answer, wxCANCEL);
}

TEST_F(UnexpectedDialogTest, ABoxBeyondTheExpectedOnesFailsTheTestToo) {
    static int first = 0;
    static int second = 0;
    // The single expectation is used up by the first box and the second finds none left.
    EXPECT_NONFATAL_FAILURE(wxTEST_DIALOG(
                                {
                                    first = wxMessageBox("Expected.", "First", wxYES_NO);
                                    second = wxMessageBox("Not expected.", "Second", wxYES_NO);
                                },
                                CExpectMessageBox("Expected.", "First", wxID_YES)),
                            "was shown unexpectedly");
    EXPECT_EQ(first, wxYES);
    EXPECT_EQ(second, wxCANCEL);
}

} // namespace
