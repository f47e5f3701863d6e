// The first Ctrl+C's warning at each step of an update: it names the update image only where the
// instrument is in it or on its way there, and says plainly how to stop.
#include "cli/StopWarning.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using State = UpdateEngineState;

struct WarningCase {
    State state;
    bool inUpdateImage;
    bool namesUpdateImage;
};

TEST(StopWarning, NamesTheUpdateImageOnlyWhereTheInstrumentIsInIt) {
    const std::vector<WarningCase> cases{
        {State::AwaitBootSpec, false, false},    {State::AwaitVersion, false, false},
        {State::RebootingToUpdate, false, true}, {State::AwaitUpdateMode, false, true},
        {State::AwaitVersion, true, true},       {State::AwaitProtocols, true, true},
        {State::StartingTransfer, true, true},   {State::Transferring, true, true},
        {State::Restarting, true, false},        {State::AwaitRestart, false, false},
    };
    for (const WarningCase& c : cases) {
        const std::string text = Cli::StopWarning(c.state, c.inUpdateImage);
        SCOPED_TRACE(text);
        EXPECT_EQ(text.find("update image") != std::string::npos, c.namesUpdateImage);
        EXPECT_EQ(text.find("all the same"), std::string::npos);
        const std::string again = "Press Ctrl+C again to stop the update.";
        ASSERT_GE(text.size(), again.size());
        EXPECT_EQ(text.compare(text.size() - again.size(), again.size(), again), 0);
    }
    EXPECT_NE(Cli::StopWarning(State::AwaitRestart, false).find("new OS is installed"), std::string::npos);
}

} // namespace
