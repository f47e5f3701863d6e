// The refusal rules of the update area, through image-transfer frames: each case is a short sequence
// of requests with the result expected for each.
#include <gtest/gtest.h>

#include "CaseName.h"
#include "ToolSide.h"

namespace KestoSimTest {
namespace {

using KestoSim::CInstrument;
using KestoSim::CTestHost;
using KestoSim::FlashResult;

// SmallInstrument: 16 sectors of 1 KiB from 0x00400000.
constexpr std::uint32_t kBase = 0x00400000;
// 16384 bytes, so the area runs from 0x00400000 up to but not including 0x00404000.
constexpr std::uint32_t kAreaSize = 16 * 1024;

// One request with the result it must bring. The meaning of a and b depends on op, and the helpers
// below leave at zero what their request doesn't use, so a step is best built through them.
struct Step {
    enum class Op { Erase, Begin, Data, End };
    Op op;
    std::uint32_t a = 0; // sector, address, data length, or checksum
    std::uint32_t b = 0; // begin: size
    std::uint16_t target = 0;
    FlashResult expected = FlashResult::Ok;
};

// Target 0 is the one the succeeding cases use; EraseOtherTarget passes 1 to get BadTarget.
Step Erase(std::uint32_t sector, FlashResult expected = FlashResult::Ok, std::uint16_t target = 0) {
    return Step{Step::Op::Erase, sector, 0, target, expected};
}
// Address and size go out exactly as given, without a check here, so a case can ask for ranges
// outside the area and see the instrument refuse them.
Step Begin(std::uint32_t address, std::uint32_t size, FlashResult expected = FlashResult::Ok,
           std::uint16_t target = 0) {
    return Step{Step::Op::Begin, address, size, target, expected};
}
// Data blocks hold the bytes 0x01 0x02 0xFF 0x01 0x02 0xFF ...
Step Data(std::uint32_t length, FlashResult expected = FlashResult::Ok) {
    // Gives a length but no content: the test body takes the bytes from the start of its pattern
    // for each block. Data(3) followed by Data(2) therefore sends 01 02 FF and then 01 02, which
    // sums to 0x0102 + 0x0003 = 0x0105.
    return Step{Step::Op::Data, length, 0, 0, expected};
}
// The checksum is cut to 16 bits when it is sent, so a value above 0xFFFF would lose its upper
// half without notice.
Step End(std::uint32_t checksum, FlashResult expected = FlashResult::Ok) {
    return Step{Step::Op::End, checksum, 0, 0, expected};
}

// The steps run in order on one instrument and build on each other: what a step may do depends on
// the sectors erased, the bytes written and the transfer opened before it.
struct RuleCase {
    const char* name;
    std::vector<Step> steps;
};

class FlashRules : public ::testing::TestWithParam<RuleCase> {};

// Host, instrument and tool are built anew for each case, so no erased sector or open transfer
// carries over from one case to the next.
TEST_P(FlashRules, EachRequestGetsItsResult) {
    KestoSim::Settings settings = SmallInstrument();
    settings.runningImage = KestoSim::ImageType::Update;
    CTestHost host;
    CInstrument instrument(host, settings);
    CTool tool(host, instrument);
    Bytes pattern;
    // Every three bytes sum to 0x01 + 0x02 + 0xFF = 0x0102, which makes the checksums in the cases
    // easy to work out by hand. The pattern is one byte longer than the area, so a data step may
    // ask for up to 16385 bytes without reading past its end.
    for (std::uint32_t i = 0; i < kAreaSize + 1; ++i) {
        pattern.push_back(static_cast<std::uint8_t>(i % 3 == 0 ? 0x01 : i % 3 == 1 ? 0x02 : 0xFF));
    }

    for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
        const Step& step = GetParam().steps[i];
        std::optional<std::uint32_t> result;
        switch (step.op) {
        case Step::Op::Erase:
            result = tool.Erase(step.a, step.target);
            break;
        case Step::Op::Begin:
            result = tool.XfrBegin(step.a, step.b, step.target);
            break;
        case Step::Op::Data:
            // Starts at the first pattern byte for each block, whatever was sent before. Two
            // blocks of 258 bytes are thus equal, 86 whole triples each, and together sum to 172 ×
            // 0x0102 = 0xAD58.
            result = tool.XfrData(pattern.data(), step.a);
            break;
        case Step::Op::End:
            result = tool.XfrEnd(static_cast<std::uint16_t>(step.a));
            break;
        }
        // Without a result there is nothing to dereference, so the case stops here. A wrong result
        // below is only recorded, and the later steps still run and may fail as a consequence; the
        // first step reported is the one to look at.
        ASSERT_TRUE(result) << "step " << i;
        EXPECT_EQ(*result, static_cast<std::uint32_t>(step.expected)) << "step " << i;
    }
}

// Many cases sit right on a limit. BeginInsideOneSector ends at 3072 + 100 + 924 = 4096, exactly
// the end of sector 3, while BeginPastEnd asks for 1025 bytes where 1024 are left. In
// BeginHugeSize, 0x00400001 + 0xFFFFFFFF would wrap to 0x00400000 in 32 bits, so a check that
// compares that end address would let it through. BeginTooLarge erases nothing and still expects
// DoesNotFit: the size is judged before the erased state.
INSTANTIATE_TEST_SUITE_P(
    Rules, FlashRules,
    ::testing::Values(
        RuleCase{"EraseOtherTarget", {Erase(0, FlashResult::BadTarget, 1)}},
        RuleCase{"EraseBeyondArea", {Erase(15), Erase(16, FlashResult::BadSector)}},
        RuleCase{"BeginOtherTarget", {Erase(0), Begin(kBase, 10, FlashResult::BadTarget, 1)}},
        RuleCase{"BeginBelowArea", {Erase(0), Begin(kBase - 1, 10, FlashResult::OutsideArea)}},
        RuleCase{"BeginAtAreaEnd", {Erase(15), Begin(kBase + kAreaSize, 0, FlashResult::OutsideArea)}},
        RuleCase{"BeginTooLarge", {Begin(kBase, kAreaSize + 1, FlashResult::DoesNotFit)}},
        RuleCase{"BeginPastEnd", {Erase(15), Begin(kBase + kAreaSize - 1024, 1025, FlashResult::DoesNotFit)}},
        RuleCase{"BeginHugeSize", {Erase(0), Begin(kBase + 1, 0xFFFFFFFF, FlashResult::DoesNotFit)}},
        RuleCase{"BeginNeverErased", {Begin(kBase, 10, FlashResult::NotErased)}},
        RuleCase{"BeginPartlyErased",
                 {Erase(0), Begin(kBase, 1025, FlashResult::NotErased), Erase(1), Begin(kBase, 1025)}},
        RuleCase{"BeginInsideOneSector", {Erase(3), Begin(kBase + 3 * 1024 + 100, 924)}},
        RuleCase{"WholeArea",
                 {Erase(0), Erase(1), Erase(2), Erase(3), Erase(4), Erase(5), Erase(6), Erase(7), Erase(8),
                  Erase(9), Erase(10), Erase(11), Erase(12), Erase(13), Erase(14), Erase(15),
                  Begin(kBase, kAreaSize)}},
        RuleCase{"BeginOnWrittenRange",
                 {Erase(0), Begin(kBase, 3), Data(3), End(0x0102), Begin(kBase, 3, FlashResult::NotErased),
                  Erase(0), Begin(kBase, 3)}},
        RuleCase{"DataWithoutBegin", {Data(3, FlashResult::NoTransfer)}},
        RuleCase{
            "DataBeyondSize",
            {Erase(0), Begin(kBase, 5), Data(3), Data(3, FlashResult::BeyondSize), Data(2), End(0x0105)}},
        RuleCase{"EmptyBlock", {Erase(0), Begin(kBase, 3), Data(0), Data(3), End(0x0102)}},
        RuleCase{"EndShort", {Erase(0), Begin(kBase, 6), Data(3), End(0x0102, FlashResult::ShortTransfer)}},
        RuleCase{"EndChecksumMismatch",
                 {Erase(0), Begin(kBase, 3), Data(3), End(0x0103, FlashResult::ChecksumMismatch)}},
        RuleCase{"EndWithoutBegin", {End(0, FlashResult::NoTransfer)}},
        RuleCase{"EndClosesTheTransfer",
                 {Erase(0), Begin(kBase, 3), Data(3), End(0x0102), End(0x0102, FlashResult::NoTransfer),
                  Data(1, FlashResult::NoTransfer)}},
        RuleCase{"RefusedEndClosesToo",
                 {Erase(0), Begin(kBase, 3), Data(3), End(0, FlashResult::ChecksumMismatch),
                  Data(1, FlashResult::NoTransfer)}},
        RuleCase{"EraseCancelsTransfer",
                 {Erase(0), Erase(1), Begin(kBase, 6), Data(3), Erase(1), Data(3, FlashResult::NoTransfer)}},
        // The sum is taken modulo 65536: 258 bytes of the pattern sum to 86 × 0x102 = 0x56AC.
        RuleCase{"ChecksumOverBlocks", {Erase(0), Begin(kBase, 516), Data(258), Data(258), End(0xAD58)}}),
    CaseName());

// Looks at the stored bytes themselves, where the cases above look at results.
TEST(FlashContents, DataLandsAtTheTransferAddressAndErasedBytesAreFF) {
    KestoSim::Settings settings = SmallInstrument();
    settings.runningImage = KestoSim::ImageType::Update;
    CTestHost host;
    CInstrument instrument(host, settings);
    CTool tool(host, instrument);
    const Bytes first = {0xDE, 0xAD};
    const Bytes second = {0xBE, 0xEF, 0x42};

    ASSERT_EQ(tool.Erase(2), 0u);
    // Offset 10 inside sector 2, so that erased bytes remain on both sides of the data.
    ASSERT_EQ(tool.XfrBegin(kBase + 2048 + 10, 5), 0u);
    ASSERT_EQ(tool.XfrData(first.data(), 2), 0u);
    // Carries no address: the block continues where the first ended, at offset 2060.
    ASSERT_EQ(tool.XfrData(second.data(), 3), 0u);

    const auto& contents = instrument.flash().Contents();
    // Contents are indexed by offset from the start of the area, not by address. The nine bytes
    // from 2056 to 2064 are the five written ones with two erased neighbours on either side.
    EXPECT_EQ(ToHex(Bytes(contents.begin() + 2048 + 8, contents.begin() + 2048 + 17)),
              "FF FF DE AD BE EF 42 FF FF");
    // Sectors never erased still hold what they held.
    EXPECT_EQ(contents[0], 0x00);
    // All five bytes have arrived, but the transfer stays open until an end request, and none was
    // sent.
    EXPECT_TRUE(instrument.flash().IsTransferOpen());
    EXPECT_EQ(instrument.flash().BytesReceived(), 5u);
    EXPECT_EQ(instrument.flash().EraseCount(2), 1u);
    // Five written bytes are enough for the sector to lose its erased state, though the rest of it
    // is still FF. That is why BeginOnWrittenRange has to erase again.
    EXPECT_FALSE(instrument.flash().IsErased(2));
}

} // namespace
} // namespace KestoSimTest
