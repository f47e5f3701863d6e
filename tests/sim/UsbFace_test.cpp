// The instrument's USB identity: vendor requests, descriptors, strings, endpoints, interrupt packets.
#include <gtest/gtest.h>

#include "CaseName.h"
#include "ToolSide.h"

namespace KestoSimTest {
namespace {

using KestoSim::CInstrument;
using KestoSim::CTestHost;

// Checks how the simulated instrument looks from the USB side: control requests with their exact
// answers or stalls, identity strings and descriptors, the endpoint list and interrupt packets.
// Each test makes a CTestHost first and a CInstrument on top of it, calls the instrument directly
// and mostly compares the bytes as hex text. Control requests and packet sizes are driven by
// tables of cases. Interrupt packets need one more step than the rest: SendEvent only accepts or
// refuses, and an accepted packet appears among the host's events after RunUntilIdle.
struct ControlCase {
    const char* name;
    std::uint8_t requestType;
    std::uint8_t request;
    std::uint16_t value;
    std::uint16_t index;
    std::size_t length;   // wLength
    const char* expected; // nullptr: the request stalls
};

class ControlRequests : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ControlRequests, AnswerLittleEndianWithTheirSizes) {
    const ControlCase& param = GetParam();
    CTestHost host;
    CInstrument instrument(host); // default identity: frames of 49152 bytes, running OS 1.43 build 2700
    // One byte longer than wLength and filled with 0xAA, so the byte after the answer exists and
    // can be checked even when the answer uses the full length.
    Bytes out(param.length + 1, 0xAA);

    const int count = instrument.ControlIn(param.requestType, param.request, param.value, param.index,
                                           out.data(), param.length);

    // A stall is reported as -1, which keeps it apart from an answer of no bytes.
    if (param.expected == nullptr) {
        EXPECT_EQ(count, -1);
        return;
    }
    // This has to stop the test: a negative count would make the range and the index below
    // invalid.
    ASSERT_GE(count, 0);
    EXPECT_EQ(ToHex(Bytes(out.begin(), out.begin() + count)), param.expected);
    // For MaxMessageSizeCut the count is 2, and out[2] would be 00 instead of 0xAA if all four
    // bytes of the value had been copied.
    EXPECT_EQ(out[static_cast<std::size_t>(count)], 0xAA) << "wrote past the answer";
}

// Numbers go out low byte first: version 143 is 0x008F, so "8F 00"; build 2700 is 0x0A8C, so "8C
// 0A"; 49152 is 0xC000, so "00 C0 00 00". The request type is part of the choice: request 6 is the
// interface text under 0xC1 but a standard descriptor read under 0x80, where the high byte of
// value is the descriptor type and the low byte its index. The interface text is plain single
// bytes without header or terminator. The product string has 14 characters, so its length byte is
// 2 + 2 * 14 = 30, or 1E, even when only two bytes are asked for.
INSTANTIATE_TEST_SUITE_P(
    Requests, ControlRequests,
    ::testing::Values(
        ControlCase{"Value0", 0xC0, 0, 0, 0, 2, "01 00"},
        ControlCase{"HardwareVersion", 0xC0, 1, 0, 0, 2, "03 00"},
        ControlCase{"ImageType", 0xC0, 2, 0, 0, 2, "00 00"},
        ControlCase{"BuildKind", 0xC0, 3, 0, 0, 2, "00 00"},
        ControlCase{"Version", 0xC0, 4, 0, 0, 2, "8F 00"}, ControlCase{"Build", 0xC0, 5, 0, 0, 2, "8C 0A"},
        ControlCase{"MaxMessageSize", 0xC0, 8, 0, 0, 4, "00 C0 00 00"},
        ControlCase{"MaxMessageSizeCut", 0xC0, 8, 0, 0, 2, "00 C0"},
        ControlCase{"InterfaceKind", 0xC1, 9, 0, 0, 2, "00 00"},
        ControlCase{"InterfaceText", 0xC1, 6, 0, 0, 255, "4B 65 73 74 6F 20 34 20 43 6F 6E 74 72 6F 6C"},
        ControlCase{"InterfaceRequestToDevice", 0xC0, 9, 0, 0, 2, nullptr},
        ControlCase{"DeviceRequestToInterface", 0xC1, 4, 0, 0, 2, nullptr},
        ControlCase{"OtherInterface", 0xC1, 9, 0, 1, 2, nullptr},
        ControlCase{"UnknownVendorRequest7", 0xC0, 7, 0, 0, 2, nullptr},
        ControlCase{"UnknownVendorRequest10", 0xC0, 10, 0, 0, 2, nullptr},
        ControlCase{"DeviceDescriptor", 0x80, 6, 0x0100, 0, 18,
                    "12 01 00 02 FF 00 00 40 4D 2A 2E 00 00 01 01 02 03 01"},
        ControlCase{"DeviceDescriptorHead", 0x80, 6, 0x0100, 0, 8, "12 01 00 02 FF 00 00 40"},
        ControlCase{"Languages", 0x80, 6, 0x0300, 0, 255, "04 03 09 04"},
        ControlCase{
            "Product", 0x80, 6, 0x0302, 0x0409, 255,
            "1E 03 56 00 65 00 6C 00 6D 00 61 00 72 00 20 00 4B 00 65 00 73 00 74 00 6F 00 20 00 34 00"},
        ControlCase{"ProductLengthOnly", 0x80, 6, 0x0302, 0x0409, 2, "1E 03"},
        ControlCase{"NoSuchString", 0x80, 6, 0x0309, 0x0409, 255, nullptr},
        ControlCase{"ConfigurationDescriptor", 0x80, 6, 0x0200, 0, 9, nullptr},
        ControlCase{"OtherStandardRequest", 0x80, 0, 0, 0, 2, nullptr}),
    CaseName());

TEST(Identity, StringsAndDescriptorAgree) {
    CTestHost host;
    CInstrument instrument(host);

    EXPECT_EQ(instrument.Manufacturer(), "Velmar Instruments");
    EXPECT_EQ(instrument.Product(), "Velmar Kesto 4");
    EXPECT_FALSE(instrument.Serial().empty());
    EXPECT_EQ(instrument.GetDeviceDescriptor().productId, 46);
    // Byte 0 of a string descriptor is its total length: two header bytes and two for each of the
    // 18 characters of the manufacturer's name.
    EXPECT_EQ(instrument.GetStringDescriptor(KestoSim::kStringManufacturer)[0], 2 + 2 * 18);
}

TEST(Identity, NonAsciiTextIsSentAsUtf16AndLongTextIsCut) {
    KestoSim::Settings settings;
    // UTF-8 for K, a-umlaut (C3 A4) and the euro sign (E2 82 AC), then FF, which is not valid
    // anywhere in UTF-8.
    settings.identity.serial = "K\xC3\xA4"
                               "\xE2\x82\xAC"
                               "\xFF";
    settings.identity.manufacturer = std::string(200, 'M');
    CTestHost host;
    CInstrument instrument(host, settings);

    // Four UTF-16 units behind the header make 2 + 4 * 2 = 10 bytes, or 0A. The units are 004B,
    // 00E4, 20AC and 003F: the invalid byte becomes a question mark instead of spoiling the whole
    // string.
    EXPECT_EQ(ToHex(instrument.GetStringDescriptor(KestoSim::kStringSerial)),
              "0A 03 4B 00 E4 00 AC 20 3F 00");
    const Bytes manufacturer = instrument.GetStringDescriptor(KestoSim::kStringManufacturer);
    // The length field is a single byte and units are two bytes wide, so the longest descriptor is
    // 2 + 126 * 2 = 254 bytes. The 200 letters would need 402.
    EXPECT_EQ(manufacturer.size(), 254u);
    EXPECT_EQ(manufacturer[0], 254);
}

TEST(Identity, VendorAnswersFollowTheRunningImage) {
    KestoSim::Settings settings = SmallInstrument();
    CTestHost host;
    CInstrument instrument(host, settings);
    CTool tool(host, instrument);
    // After this the update image is running, and the same vendor requests must describe that
    // image instead of the OS.
    tool.Reboot(Tarn::Protocol::Ctrl::kImageUpdate);
    std::uint8_t bytes[2] = {};

    // Request 2 answers "00 00" for the running OS in the table above, so a changed value here
    // shows that the reboot was noticed.
    ASSERT_EQ(instrument.VendorRequest(2, 0, 0, bytes, 2), 2);
    EXPECT_EQ(ToHex(Bytes(bytes, bytes + 2)), "04 00");
    ASSERT_EQ(instrument.VendorRequest(4, 0, 0, bytes, 2), 2);
    EXPECT_EQ(ToHex(Bytes(bytes, bytes + 2)), "78 00"); // update image 1.20
    ASSERT_EQ(instrument.VendorRequest(5, 0, 0, bytes, 2), 2);
    // 0x0672 is build 1650 of the update image.
    EXPECT_EQ(ToHex(Bytes(bytes, bytes + 2)), "72 06");
}

TEST(Identity, NothingIsAnsweredOffTheBus) {
    CTestHost host;
    CInstrument instrument(host);
    std::uint8_t bytes[18] = {};
    // The requests below are ones that succeed while attached, so the -1 can only come from being
    // off the bus.
    instrument.Detach();

    EXPECT_EQ(instrument.VendorRequest(4, 0, 0, bytes, 2), -1);
    EXPECT_EQ(instrument.ControlIn(0x80, 6, 0x0100, 0, bytes, 18), -1);
    EXPECT_EQ(instrument.GetDeviceDescriptor().vendorId, 0x2A4D); // the description itself stays readable
    // Attaching again is enough to get answers from the same instrument.
    instrument.Attach();
    EXPECT_EQ(instrument.VendorRequest(4, 0, 0, bytes, 2), 2);
}

TEST(Endpoints, BulkPairAndInterruptUnlessConfiguredAway) {
    CTestHost host;
    CInstrument full(host);
    KestoSim::Settings settings;
    settings.identity.interruptPipe = false;
    CInstrument bulkOnly(host, settings);

    const auto endpoints = full.Endpoints();
    ASSERT_EQ(endpoints.size(), 3u);
    // The top bit of an endpoint address is the direction: 0x01 carries data from the host, 0x81
    // and 0x82 carry data to it.
    EXPECT_EQ(endpoints[0].address, 0x01);
    EXPECT_EQ(endpoints[1].address, 0x81);
    EXPECT_EQ(endpoints[2].address, 0x82);
    EXPECT_EQ(endpoints[2].type, KestoSim::EndpointType::Interrupt);
    // The same limit as the largest packet SendEvent accepts in the cases below.
    EXPECT_EQ(endpoints[2].maxPacketSize, 16);
    EXPECT_EQ(bulkOnly.Endpoints().size(), 2u);
}

// What a real host reads whole before it selects the configuration: the lengths must add up, or the
// kernel refuses the device.
TEST(Endpoints, ConfigurationDescriptorListsTheInterfaceAndEachEndpoint) {
    CTestHost host;
    CInstrument full(host);
    KestoSim::Settings settings;
    settings.identity.interruptPipe = false;
    CInstrument bulkOnly(host, settings);

    EXPECT_EQ(ToHex(KestoSim::ConfigurationDescriptor(full.Endpoints())), "09 02 27 00 01 01 00 80 32 "
                                                                          "09 04 00 00 03 FF 00 00 00 "
                                                                          "07 05 01 02 00 02 00 "
                                                                          "07 05 81 02 00 02 00 "
                                                                          "07 05 82 03 10 00 01");
    const Bytes bulk = KestoSim::ConfigurationDescriptor(bulkOnly.Endpoints());
    ASSERT_EQ(bulk.size(), 9u + 9u + 2u * 7u);
    EXPECT_EQ(bulk[2] | (bulk[3] << 8), static_cast<int>(bulk.size())) << "total length";
    EXPECT_EQ(bulk[9 + 4], 2) << "endpoint count of the interface";
}

// One packet to send. The flag accepted is both the result expected from SendEvent and whether the
// packet must reach the host.
struct EventCase {
    const char* name;
    std::size_t size;
    bool onBus;
    bool accepted;
};

class InterruptPackets : public ::testing::TestWithParam<EventCase> {};

TEST_P(InterruptPackets, CarryOneToSixteenBytesLater) {
    CTestHost host;
    CInstrument instrument(host);
    if (!GetParam().onBus) {
        instrument.Detach();
    }
    // Filled with 1, 2, 3 and so on, so that a lost, shifted or swapped byte breaks the comparison
    // at the end.
    Bytes packet(GetParam().size);
    for (std::size_t i = 0; i < packet.size(); ++i) {
        packet[i] = static_cast<std::uint8_t>(i + 1);
    }

    EXPECT_EQ(instrument.SendEvent(packet), GetParam().accepted);
    EXPECT_TRUE(host.Events().empty()); // never from inside the call
    host.RunUntilIdle();

    // A refused packet must still be absent once the host has run everything that was queued.
    if (!GetParam().accepted) {
        EXPECT_TRUE(host.Events().empty());
        return;
    }
    ASSERT_EQ(host.Events().size(), 1u);
    EXPECT_EQ(host.Events()[0].kind, CTestHost::EventKind::Interrupt);
    EXPECT_EQ(host.Events()[0].bytes, packet);
}

// Sixteen and Seventeen sit on either side of the size limit; a packet that is too long is refused
// whole, not cut. OffTheBus uses a valid size, so that being detached is the only ground for
// refusal.
INSTANTIATE_TEST_SUITE_P(Sizes, InterruptPackets,
                         ::testing::Values(EventCase{"One", 1, true, true},
                                           EventCase{"Sixteen", 16, true, true},
                                           EventCase{"Seventeen", 17, true, false},
                                           EventCase{"Empty", 0, true, false},
                                           EventCase{"OffTheBus", 4, false, false}),
                         CaseName());

} // namespace
} // namespace KestoSimTest
