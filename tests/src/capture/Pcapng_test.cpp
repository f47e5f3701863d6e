// The bytes of the pcapng blocks and of the usbmon header, from the formats' own field tables.
#include "capture/Pcapng.h"
#include "capture/Usbmon.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Spaces are dropped first, so expected bytes can be grouped by field: "0A0D 01" gives 0A, 0D, 01.
// The digits are then taken in pairs and need an even count, because a lone last digit adds no
// byte.
std::vector<std::uint8_t> Hex(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    std::string digits;
    for (const char c : text) {
        if (c != ' ') {
            digits += c;
        }
    }
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

struct BlockCase {
    const char* name;
    std::vector<std::uint8_t> block;
    const char* expected;
};

TEST(PcapngTest, BlocksAreLaidOutAsTheFormatSays) {
    // Numbers in the expected text are little-endian. The bare section is 4+4+4+2+2+8+4 = 28
    // bytes, hence 1C000000 at both ends. "vk" adds a 4-byte option header, 2 bytes of text, 2 of
    // padding and the 4-byte end of options: 12 more, so 40 or 28000000.
    const BlockCase cases[] = {
        {"section without options", Capture::SectionHeader(""),
         "0A0D0D0A 1C000000 4D3C2B1A 0100 0000 FFFFFFFFFFFFFFFF 1C000000"},
        {"section with its application, padded to 32 bits", Capture::SectionHeader("vk"),
         "0A0D0D0A 28000000 4D3C2B1A 0100 0000 FFFFFFFFFFFFFFFF 0400 0200 766B0000 00000000 28000000"},
        {"usbmon interface without a name",
         Capture::InterfaceDescription(Capture::kLinkTypeUsbLinuxMmapped, ""),
         "01000000 14000000 DC00 0000 00000000 14000000"},
        {"interface with a name", Capture::InterfaceDescription(Capture::kLinkTypeUsbLinuxMmapped, "usbmon1"),
         "01000000 24000000 DC00 0000 00000000 0200 0700 7573626D6F6E3100 00000000 24000000"},
        // 0x0000000102030405 microseconds: high word first, then the low one.
        {"packet of 5 bytes, padded to 8", Capture::EnhancedPacket(0, 0x0000000102030405ULL, {1, 2, 3, 4, 5}),
         "06000000 28000000 00000000 01000000 05040302 05000000 05000000 0102030405000000 28000000"},
        {"empty packet", Capture::EnhancedPacket(2, 0, {}),
         "06000000 20000000 02000000 00000000 00000000 00000000 00000000 20000000"},
    };
    for (const BlockCase& c : cases) {
        EXPECT_EQ(c.block, Hex(c.expected)) << c.name;
        // The name "usbmon1" is 7 bytes but fills 8, while its option still states 7 (0700);
        // without the padding this remainder would not be 0.
        EXPECT_EQ(c.block.size() % 4, 0u) << c.name;
    }
}

TEST(UsbmonTest, HeaderFieldsStandAtTheirOffsets) {
    Capture::UrbRecord out;
    out.id = 0x1122334455667788ULL;
    out.event = Capture::UrbEvent::Submit;
    out.transfer = Capture::UrbTransfer::Bulk;
    out.endpoint = 0x01;
    out.device = 7;
    out.bus = 3;
    out.seconds = 0x5F000000;
    out.microseconds = 999999;
    out.status = Capture::kStatusInProgress;
    // The transfer's length differs from the 2 data bytes on purpose: 18 stands at offset 32
    // (12000000) and the bytes really carried at offset 36 (02000000), so swapping the two fields
    // would show.
    out.length = 18;
    out.data = {0xAA, 0xBB};
    EXPECT_EQ(
        Capture::EncodeUrb(out),
        Hex("8877665544332211 53 03 01 07 0300 2D 00 0000005F00000000 3F420F00 8DFFFFFF 12000000 02000000"
            "0000000000000000 00000000 00000000 00000000 00000000 AABB"));

    Capture::UrbRecord in;
    in.id = 9;
    in.event = Capture::UrbEvent::Complete;
    in.transfer = Capture::UrbTransfer::Interrupt;
    in.endpoint = 0x82;
    in.device = 1;
    in.bus = 1;
    // The interval stands at offset 48, after the 8 setup bytes, as 01000000; the direction flag
    // follows at offset 56 as 00020000, which is 0x200.
    in.interval = 1;
    in.length = 16;
    // No data on a transfer to the host: '<'; the direction flag of the kernel is set.
    EXPECT_EQ(
        Capture::EncodeUrb(in),
        Hex("0900000000000000 43 01 82 01 0100 2D 3C 0000000000000000 00000000 00000000 10000000 00000000"
            "0000000000000000 01000000 00000000 00020000 00000000"));

    Capture::UrbRecord control;
    control.event = Capture::UrbEvent::Submit;
    control.transfer = Capture::UrbTransfer::Control;
    control.endpoint = 0x80;
    // This flag turns byte 14 from '-' (2D in the two records above) to 0 and puts the setup bytes
    // at offsets 40 to 47.
    control.hasSetup = true;
    const std::uint8_t setup[8] = {0xC0, 0x08, 0, 0, 0, 0, 4, 0};
    std::copy(setup, setup + 8, control.setup);
    const std::vector<std::uint8_t> bytes = Capture::EncodeUrb(control);
    // The record has no data, so it is the header alone. The size is asserted, not just expected,
    // because the next checks index into the bytes.
    ASSERT_EQ(bytes.size(), Capture::kUsbmonHeaderSize);
    EXPECT_EQ(bytes[14], 0) << "a setup packet is present";
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 40, bytes.begin() + 48),
              std::vector<std::uint8_t>(setup, setup + 8));

    Capture::UrbRecord sent;
    sent.event = Capture::UrbEvent::Complete;
    // The high bit of the endpoint gives the direction: 0x01 goes to the device and is marked '>',
    // where 0x82 above was marked '<'.
    sent.endpoint = 0x01;
    EXPECT_EQ(Capture::EncodeUrb(sent)[15], '>') << "an OUT completion carries no data";
}

} // namespace
