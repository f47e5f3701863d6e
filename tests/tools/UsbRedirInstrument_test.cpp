// usbredir-instrument: the options the test bed's scenarios give it, and its real-time task queue.
#include <gtest/gtest.h>

#include "Options.h"
#include "RealTimeHost.h"

#include <tarn/Protocol/IT/ITMessages.h>

#include <thread>

namespace {

using UsbRedirInstrument::ParseOptions;

// Puts the required socket pair in front of a case's own arguments, so that a refusal comes from
// those arguments and not from a missing socket.
std::vector<std::string> With(std::vector<std::string> more) {
    std::vector<std::string> arguments{"--socket", "/run/usb0.sock"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

TEST(UsbRedirInstrumentOptions, PullOutsAndFaultsAsTheScenariosGiveThem) {
    const auto parsed =
        ParseOptions(With({"--serial", "VK4-7", "--fault", "refuse-erase", "--fault", "stay-in-os",
                           "--pull-out-on", "xfr-data:10", "--pull-out-at-byte", "250000", "--replug-after",
                           "3000", "--update-image", "--instant"}));
    // Stops here on a refusal, since the next line dereferences the optional; the parser's error
    // is printed with the failure.
    ASSERT_TRUE(parsed.options) << parsed.error;
    const UsbRedirInstrument::Options& options = *parsed.options;
    EXPECT_EQ(options.socketPath, "/run/usb0.sock");
    EXPECT_EQ(options.serial, "VK4-7");
    // A repeated --fault adds to the list, and the order of the command line is kept.
    EXPECT_EQ(options.faults, (std::vector<std::string>{"refuse-erase", "stay-in-os"}));
    ASSERT_TRUE(options.pullOutOn);
    // The command line says only xfr-data:10; the parser must turn the name into a protocol number
    // and a message id and take 10 as the count.
    EXPECT_EQ(options.pullOutOn->protocol, 2u);
    EXPECT_EQ(options.pullOutOn->messageId, Tarn::Protocol::IT::MsgId::kReqXfrData);
    EXPECT_EQ(options.pullOutOn->nth, 10u);
    EXPECT_EQ(options.pullOutAtByte, 250000u);
    EXPECT_EQ(options.replugAfter, std::chrono::milliseconds(3000));
    EXPECT_TRUE(options.startInUpdateImage);
    EXPECT_TRUE(options.instant);

    const auto first = ParseOptions(With({"--pull-out-on", "erase"}));
    ASSERT_TRUE(first.options && first.options->pullOutOn);
    EXPECT_EQ(first.options->pullOutOn->messageId, Tarn::Protocol::IT::MsgId::kReqErase);
    EXPECT_EQ(first.options->pullOutOn->nth, 1u) << "without a count, the first such request";
}

struct BadCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* error; // a part of the error text
};

class UsbRedirInstrumentBadOptions : public ::testing::TestWithParam<BadCase> {};

// Comparing only a part of the error text leaves the rest of its wording free to change.
TEST_P(UsbRedirInstrumentBadOptions, AreRefusedWithTheirReason) {
    const auto parsed = ParseOptions(GetParam().arguments);
    EXPECT_FALSE(parsed.options);
    EXPECT_NE(parsed.error.find(GetParam().error), std::string::npos) << parsed.error;
}

// NoSocket is the one case built without With. MissingValue passes its option last, so no argument
// is left to serve as the value. The lambda turns name into the test's suffix, where GoogleTest
// wants unique names of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsbRedirInstrumentBadOptions,
    ::testing::Values(BadCase{"NoSocket", {"--serial", "X"}, "--socket is required"},
                      BadCase{"UnknownFault", With({"--fault", "melt"}), "unknown fault melt"},
                      BadCase{"UnknownRequest", With({"--pull-out-on", "reboot"}), "not a request name"},
                      BadCase{"CountZero", With({"--pull-out-on", "erase:0"}), "count from 1"},
                      BadCase{"CountNotANumber", With({"--pull-out-on", "erase:x"}), "count from 1"},
                      BadCase{"NegativeByte", With({"--pull-out-at-byte", "-1"}), "not a byte count"},
                      BadCase{"FrameWithText", With({"--pull-out-at-frame", "3x"}), "not a frame number"},
                      BadCase{"MissingValue", With({"--replug-after"}), "needs a value"},
                      BadCase{"UnknownOption", With({"--colour", "red"}), "unknown option"}),
    [](const ::testing::TestParamInfo<BadCase>& param) { return param.param.name; });

TEST(UsbRedirInstrumentTasks, RunInDueOrderAndOnlyWhenDue) {
    UsbRedirInstrument::CTaskQueue tasks;
    EXPECT_EQ(tasks.NextTimeoutMs(), -1) << "nothing pending: poll waits for the socket alone";
    std::vector<int> order;
    // Scheduled first but due last, so order shows that the due time decides and not the order of
    // the calls.
    tasks.Schedule(std::chrono::milliseconds(30), [&] { order.push_back(3); });
    tasks.Schedule(std::chrono::milliseconds(0), [&] {
        order.push_back(1);
        // Schedules from inside a running task, so RunDue must cope with the queue changing while
        // it works through it.
        tasks.Schedule(std::chrono::milliseconds(0), [&] { order.push_back(2); });
    });
    tasks.RunDue();
    EXPECT_EQ(order, (std::vector<int>{1, 2}))
        << "work a due task schedules without delay runs in the same round";
    EXPECT_GT(tasks.NextTimeoutMs(), 0);
    EXPECT_LE(tasks.NextTimeoutMs(), 30);
    // Sleeping for the reported timeout must be enough: were 29.4 ms left and reported as 29, the
    // sleep could end early and RunDue would find nothing due.
    std::this_thread::sleep_for(std::chrono::milliseconds(tasks.NextTimeoutMs()));
    tasks.RunDue();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(tasks.NextTimeoutMs(), -1);
}

} // namespace
