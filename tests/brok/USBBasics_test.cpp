// Results and their texts, the port's error codes, the driver list, stream filters, deep event copies,
// the write numbering and the system's sleep requests.
#include "support/TestLoop.h"

#include "brok/Port/PortUSB.h"
#include "brok/USB/DeviceDriverList.h"
#include "brok/USB/DeviceInfo.h"
#include "brok/USB/Events.h"
#include "brok/USB/SystemSleep.h"
#include "brok/USB/USBResult.h"
#include "brok/USB/WriteSequence.h"
#include "platform/ExecutionState.h"
#include "platform/UsbInterfaceClasses.h"

#include <gtest/gtest.h>

namespace {

using Brok::USB::USBResult;

// The pair in result is the code and its detail. For codes that report a failed system call, the
// detail is the system error number.
struct TextCase {
    USBResult result;
    const char* text;
};

TEST(USBResultText, GivesTheCodesTextWithTheSystemMessageWhereItEndsInAColon) {
    // A text that ends in a colon gets the system message for the detail, even when the detail is
    // 0, as with {8, 0}. Other texts ignore the detail: {0xFFFFFFFF, 5} gives plain "Unknown
    // result". Code 20 lies between known codes yet has no text of its own, and detail 123456, for
    // which the system has no message, is printed as a number.
    const TextCase cases[] = {
        {{0, 0}, "Success"},
        {{1, 2}, "Unable to open device: The device or file was not found."},
        {{2, 0}, "Device already opened by another application"},
        {{5, 0}, "Unable to start an async bulk read: A read already sent out"},
        {{7, 5}, "Bulk pipe read failed: Access denied."},
        {{8, 0}, "Bulk pipe write failed: The operation succeeded."},
        {{9, 1167}, "Interrupt pipe read failed: The device is not connected."},
        {{11, 0}, "No matching overlapped structure"},
        {{12, 0}, "Undefined product type"},
        {{14, 8}, "PostMessage failed: Not enough memory."},
        {{15, 6}, "WaitForMultiple failed: The handle is not valid."},
        {{16, 31}, "BuildDeviceList failed: The device is not working."},
        {{19, 87}, "Unable to create IOCompletionPort: A parameter is not valid."},
        {{33, 0}, "Unknown error"},
        {{34, 0}, "Unknown result"},
        {{20, 0}, "Unknown result"},
        {{0xFFFFFFFF, 5}, "Unknown result"},
        {{17, 123456}, "RegisterEvent failed: Unknown error 123456."},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(Brok::USB::GetResultText(c.result), c.text) << "code " << c.result.code;
    }
}

// The default must not be Success, or a result nobody filled in would pass for a completed
// operation.
TEST(USBResult, AFreshResultIsUnknownAndAnExceptionCarriesItsResult) {
    EXPECT_EQ(USBResult().code, Brok::USB::kUSBUnknownResult);
    const Brok::USB::XUSBException thrown(8, 997);
    const Brok::USB::XUSBException copy = thrown;
    EXPECT_EQ(copy.GetResult(), USBResult(8, 997));
}

TEST(PortErrorCodes, UsbCodesOneToThirtyTwoMoveUpByTwelveAndEverythingElseIsFortyFive) {
    struct Case {
        USBResult usb;
        std::uint32_t port;
    };
    // The rows sit on the edges of the range: 1 + 12 = 13 and 32 + 12 = 44. Code 33 has a text of
    // its own but still falls outside, so it becomes 45 like the unknown codes. The detail passes
    // through unchanged in each row.
    const Case cases[] = {{{0, 0}, 0},   {{1, 5}, 13},  {{7, 31}, 19}, {{8, 0}, 20},
                          {{32, 0}, 44}, {{33, 0}, 45}, {{34, 0}, 45}, {{0xFFFFFFFF, 0}, 45}};
    for (const Case& c : cases) {
        const Tarn::Port::PortError error = Brok::Port::ToPortError(c.usb);
        EXPECT_EQ(error.code, c.port) << "USB code " << c.usb.code;
        EXPECT_EQ(error.detail, c.usb.detail);
    }
    // The way back subtracts 12 from 13 to 44, so 20 becomes 8. Outside that range, as for 12 and
    // 45, the result is 34 and the detail is dropped: {45, 7} comes back as (34, 0), so a round
    // trip through the port codes can lose information.
    EXPECT_EQ(Brok::Port::ToUSBResult({20, 5}), USBResult(8, 5));
    EXPECT_EQ(Brok::Port::ToUSBResult({13, 2}), USBResult(1, 2));
    EXPECT_EQ(Brok::Port::ToUSBResult({44, 0}), USBResult(32, 0));
    EXPECT_EQ(Brok::Port::ToUSBResult({45, 7}), USBResult(34, 0));
    EXPECT_EQ(Brok::Port::ToUSBResult({12, 0}), USBResult(34, 0));
}

TEST(DeviceDriverList, PathsCompareExactlyAndKeepTheirClass) {
    Brok::USB::CUSBDeviceDriverList list;
    // The first two paths differ only in case and must stay separate entries.
    list.Add(L"\\\\?\\usb#A");
    list.Add(L"\\\\?\\usb#a");
    list.Add(L"\\\\?\\usb#B");
    list.SetGuid(list.IndexOf(L"\\\\?\\usb#a"), Platform::kMakerTraceInterfaceClass);
    EXPECT_EQ(list.GetCount(), 3);
    EXPECT_TRUE(list.Contains(L"\\\\?\\usb#a"));
    EXPECT_FALSE(list.Contains(L"\\\\?\\USB#A"));
    EXPECT_EQ(list.IndexOf(L"\\\\?\\usb#a"), 1);
    // A missing path yields 0, which is also the index of the first entry. Only Contains can tell
    // the two apart.
    EXPECT_EQ(list.IndexOf(L"\\\\?\\usb#missing"), 0);
    EXPECT_TRUE(list.GetGuid(0).IsZero());
    EXPECT_EQ(list.GetGuid(1), Platform::kMakerTraceInterfaceClass);
    // Removal closes the gap, so the entry at index 1 moves to 0 and indexes taken earlier no
    // longer hold.
    list.Remove(L"\\\\?\\usb#A");
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetPath(0), L"\\\\?\\usb#a");
    list.Remove(L"\\\\?\\usb#missing");
    EXPECT_EQ(list.GetCount(), 2);
}

TEST(StreamFilter, MatchesProductAndKindWithWildcards) {
    Brok::USB::DeviceInfo info;
    info.productId = 46;
    info.kind = 0;
    struct Case {
        Brok::USB::StreamFilter filter;
        bool matches;
    };
    // In a filter -2 is the wildcard, for a product or for the kind. Both parts must match: {47,
    // -2} accepts product 46, but kind 1 still rejects a device of kind 0. An empty product list
    // matches nothing, even with the wildcard kind.
    const Case cases[] = {
        {{{46}, 0}, true},  {{{3, 46}, 0}, true},   {{{47}, 0}, false}, {{{46}, 1}, false}, {{{-2}, 0}, true},
        {{{46}, -2}, true}, {{{47, -2}, 1}, false}, {{{-1}, 0}, false}, {{{}, -2}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.filter.Matches(info), c.matches);
    }
    Brok::USB::DeviceInfo fresh;
    EXPECT_FALSE(Brok::USB::StreamFilter({-1}, 0).Matches(fresh)) << "the placeholder matches no device";
}

TEST(USBEvents, ClonesCopyTextAndDataDeeply) {
    const std::uint8_t bytes[] = {1, 2, 3, 4};
    Brok::USB::CIOEvent original(Brok::USB::EVT_STREAM_DATA, 4, nullptr);
    original.SetResult(USBResult(7, 5));
    original.SetData(bytes, sizeof bytes);
    // The value needs all 64 bits, so a cookie cut to 32 bits on the way would show.
    original.SetCookie(0x1122334455667788ull);
    original.SetSequence(9);
    original.SetText("text");
    std::unique_ptr<wxEvent> cloned(original.Clone());
    auto* copy = dynamic_cast<Brok::USB::CIOEvent*>(cloned.get());
    ASSERT_NE(copy, nullptr);
    // Changing the original after cloning exposes a shared buffer or string. wxWidgets clones
    // events to queue them, so the copy has to outlive the sender's data.
    original.SetData(nullptr, 0);
    original.SetText("changed");
    ASSERT_NE(copy->GetData(), nullptr);
    EXPECT_EQ(std::vector<std::uint8_t>(copy->GetData(), copy->GetData() + copy->GetSize()),
              std::vector<std::uint8_t>(bytes, bytes + 4));
    EXPECT_EQ(copy->GetResult(), USBResult(7, 5));
    EXPECT_EQ(copy->GetCookie(), 0x1122334455667788ull);
    EXPECT_EQ(copy->GetSequence(), 9);
    EXPECT_EQ(copy->GetSlot(), 4);
    EXPECT_EQ(copy->GetText(), "text");
    EXPECT_EQ(copy->GetEventType(), Brok::USB::EVT_STREAM_DATA);

    Brok::USB::CIOEvent sizeOnly;
    // An event may carry a size without bytes, so a reader must test the pointer and not rely on
    // the size.
    sizeOnly.SetData(nullptr, 42);
    EXPECT_EQ(sizeOnly.GetSize(), 42u);
    EXPECT_EQ(sizeOnly.GetData(), nullptr);
    EXPECT_EQ(sizeOnly.GetSequence(), -1);
    EXPECT_EQ(sizeOnly.GetResult().code, Brok::USB::kUSBUnknownResult);

    Brok::Port::CPortUSBEventEx denied(Brok::Port::EVT_PORT_ACCESS_DENIED, "Access denied", 3);
    std::unique_ptr<wxEvent> deniedCopy(denied.Clone());
    // The cast fails if Clone is not overridden in the derived class and yields only a base event.
    auto* ex = dynamic_cast<Brok::Port::CPortUSBEventEx*>(deniedCopy.get());
    ASSERT_NE(ex, nullptr);
    EXPECT_EQ(ex->GetSlot(), 3);
    EXPECT_EQ(ex->GetText(), "Access denied");
}

TEST(WriteSequence, CountsUpAndWrapsAfterTheLastNumber) {
    Brok::USB::RestartWriteSequence(0);
    EXPECT_EQ(Brok::USB::NextWriteSequence(), 0);
    EXPECT_EQ(Brok::USB::NextWriteSequence(), 1);
    EXPECT_EQ(Brok::USB::NextWriteSequence(), 2);
    // Starting just below the end shows that 0x7FFFFFFD is the last number handed out; the next
    // one is 0, so a sequence number is never negative here.
    Brok::USB::RestartWriteSequence(0x7FFFFFFC);
    EXPECT_EQ(Brok::USB::NextWriteSequence(), 0x7FFFFFFC);
    EXPECT_EQ(Brok::USB::NextWriteSequence(), 0x7FFFFFFD);
    EXPECT_EQ(Brok::USB::NextWriteSequence(), 0);
    // The counter is shared by the whole process, so it is put back to 0 for whatever runs next.
    Brok::USB::RestartWriteSequence(0);
}

// Stands in for the Windows call, which returns the previous state, or 0 when it refuses. A
// refused request is still recorded but leaves the current state alone.
class CRecordingExecutionState : public Platform::IExecutionState {
public:
    std::uint32_t SetThreadExecutionState(std::uint32_t flags) override {
        requests.push_back(flags);
        const std::uint32_t previous = current;
        current = failing ? current : flags;
        return failing ? 0 : previous;
    }
    std::vector<std::uint32_t> requests;
    std::uint32_t current = Platform::kExecutionContinuous;
    bool failing = false;
};

TEST(AllowSystemSleep, RequestsContinuousStateWithOrWithoutSystemRequired) {
    CRecordingExecutionState state;
    // The return value says whether the previous state differed from the requested one. The fake
    // starts at 0x80000000, so the first request for 0x80000001 returns true, the repeat returns
    // false, and going back to 0x80000000 returns true.
    EXPECT_TRUE(Brok::USB::AllowSystemSleep(state, false));
    EXPECT_FALSE(Brok::USB::AllowSystemSleep(state, false)) << "the same request again changes nothing";
    EXPECT_TRUE(Brok::USB::AllowSystemSleep(state, true));
    EXPECT_EQ(state.requests, (std::vector<std::uint32_t>{0x80000001u, 0x80000001u, 0x80000000u}));
    // The state is already 0x80000000, so an accepted request would return false here. True
    // therefore does not prove that the request was granted.
    state.failing = true;
    EXPECT_TRUE(Brok::USB::AllowSystemSleep(state, true)) << "a refused request reports 0, which differs";
}

} // namespace
