// Which checksum method a processor gets, decided from the features it reports: a method is chosen only
// where every instruction it executes is there (an instruction that is missing ends the program), and the
// fastest such method is chosen. And the wide folding, where it runs, over frames of every size the
// instrument takes at every alignment of its lanes, against the byte table.
#include "tarn/Crc16.h"
#include "tarn/Crc16Methods.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using Tarn::Crc16Features;
using Tarn::Crc16Method;

Crc16Features Features(bool pclmul, bool ssse3, bool avx2, bool vpclmulqdq) {
    Crc16Features features;
    features.pclmul = pclmul;
    features.ssse3 = ssse3;
    features.avx2 = avx2;
    features.vpclmulqdq = vpclmulqdq;
    return features;
}

TEST(Crc16Choice, AMethodIsChosenOnlyWhereTheProcessorHasEveryInstructionItUses) {
    struct Case {
        const char* what;
        Crc16Features features;
        bool folded;
        bool wide;
        Crc16Method fastest;
    };
    const Case cases[] = {
        {"nothing", Features(false, false, false, false), false, false, Crc16Method::Sliced},
        {"multiplication without the shuffle", Features(true, false, false, false), false, false,
         Crc16Method::Sliced},
        {"the shuffle without multiplication", Features(false, true, false, false), false, false,
         Crc16Method::Sliced},
        {"128-bit folding", Features(true, true, false, false), true, false, Crc16Method::Folded},
        {"256-bit registers without their multiplication", Features(true, true, true, false), true, false,
         Crc16Method::Folded},
        {"256-bit multiplication without the registers", Features(true, true, false, true), true, false,
         Crc16Method::Folded},
        {"256-bit folding without the 128-bit shuffle", Features(true, false, true, true), false, false,
         Crc16Method::Sliced},
        {"256-bit folding without 128-bit multiplication", Features(false, true, true, true), false, false,
         Crc16Method::Sliced},
        {"everything", Features(true, true, true, true), true, true, Crc16Method::FoldedWide},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(Tarn::Crc16MethodRunsWith(Crc16Method::Bytewise, c.features));
        EXPECT_TRUE(Tarn::Crc16MethodRunsWith(Crc16Method::Sliced, c.features));
        EXPECT_EQ(Tarn::Crc16MethodRunsWith(Crc16Method::Folded, c.features), c.folded);
        EXPECT_EQ(Tarn::Crc16MethodRunsWith(Crc16Method::FoldedWide, c.features), c.wide);
        EXPECT_EQ(Tarn::Crc16FastestMethodWith(c.features), c.fastest);
    }
    // This processor gets what its own features give.
    EXPECT_EQ(Tarn::Crc16FastestMethod(), Tarn::Crc16FastestMethodWith(Tarn::Crc16ProcessorFeatures()));
}

// Lengths on both sides of every boundary of the wide folding: its 256-byte step, the 32 bytes of one
// register, the 16 bytes of one lane, up to the largest frame; each at every start within two registers.
TEST(Crc16Choice, WideFoldingMatchesTheByteTableAtEveryBoundaryAndAlignment) {
    if (!Tarn::Crc16MethodRuns(Crc16Method::FoldedWide)) {
        GTEST_SKIP() << "this processor does not run the 256-bit folding";
    }
    constexpr std::size_t kAlignments = 64;
    const std::size_t lengths[] = {255,  256,  257,  271,  272,   287,   288,   511,   512,   513,  767,
                                   768,  769,  1023, 1024, 1040,  1055,  1056,  2047,  4095,  4097, 8191,
                                   8192, 8208, 8224, 8449, 49151, 49152, 49153, 65535, 65536, 65537};
    std::mt19937 random(29);
    std::vector<std::uint8_t> data(65537 + kAlignments);
    for (std::uint8_t& byte : data) {
        byte = static_cast<std::uint8_t>(random());
    }
    for (const std::size_t length : lengths) {
        for (std::size_t offset = 0; offset < kAlignments; ++offset) {
            const std::uint8_t* start = data.data() + offset;
            const auto crc = static_cast<std::uint16_t>(random());
            ASSERT_EQ(Tarn::Crc16UpdateBy(Crc16Method::FoldedWide, crc, start, length),
                      Tarn::Crc16UpdateBy(Crc16Method::Bytewise, crc, start, length))
                << "length " << length << " offset " << offset << " from " << crc;
        }
    }
}

} // namespace
