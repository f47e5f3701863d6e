// One populated instance of every message of the three families, every field set to a distinct non-zero
// value (with top bits set where the field allows), for round trips and truncation tests.
#pragma once

#include "MsgTestSupport.h"

#include <functional>

namespace TarnTest {

// Each entry pairs a message's identity and expected size with a function that builds and encodes
// it on demand. AllMsgSamples returns the table; a test passes a CFamilies to an entry's encode,
// which goes through EncodeWith to construct the message, fill it and return the frame bytes. The
// protocol and message id then lead, by way of RecorderFor, to the place where the decoded message
// can be looked up once the frame has been received. The CFamilies must be alive while encode
// runs, and its protocol version and packing affect the bytes that come out.
struct MsgSample {
    const char* name;
    // One of the three kProtocolId values, in the form that RecorderFor compares.
    int protocol;
    // Only meaningful together with protocol, because each family keeps its deliveries in its own
    // recorder under this id.
    uint32_t messageId;
    // Frame size in the plain form with the image-transfer protocol at version 3.
    size_t plainFrameSize;
    // Every payload field is packable, so the packed payload has bit 7 clear throughout.
    bool allPackable;
    // Nothing is encoded while the table is built. The same sample can therefore be encoded again
    // for another protocol version or a packed port, but plainFrameSize then need not match.
    std::function<Bytes(CFamilies&)> encode;
};

// The messages hold a bare pointer and a length, so the bytes need static storage to outlive the
// fill function that sets the pointer. Each call writes the same values again, so pointers handed
// out earlier still see the same data.
inline const uint8_t* SampleData() {
    static uint8_t data[300];
    for (size_t i = 0; i < sizeof data; ++i) {
        // The cast keeps the low byte: the data starts 0x80, 0xA5, 0xCA, 0xEF, 0x14. As 37 is odd,
        // no value repeats within 256 bytes, so a shifted or dropped byte shows up in a
        // comparison.
        data[i] = static_cast<uint8_t>(i * 37 + 0x80);
    }
    return data;
}

// TMsg must be named by the caller, while TProtocol is deduced from the argument. Naming TMsg also
// lets a plain lambda convert to the std::function parameter.
template <class TMsg, class TProtocol>
Bytes EncodeWith(TProtocol& protocol, const std::function<void(TMsg&)>& fill) {
    TMsg msg(&protocol);
    // Filling has to come between construction and encoding, so that fields the lambda leaves
    // alone keep what the constructor gave them.
    fill(msg);
    return Encode(msg);
}

// Long by nature: one worked example per message of the three families, in the order they are defined.
inline std::vector<MsgSample> AllMsgSamples() {
    namespace Ctrl = Tarn::Protocol::Ctrl;
    namespace IT = Tarn::Protocol::IT;
    namespace UI = Tarn::Protocol::UI;
    // The generic parameter lets this one lambda serve every message without fields to set. The
    // entries capture it by value, because their function objects live on after this function has
    // returned and its locals are gone.
    auto none = [](auto&) {};
    // Serves the acknowledgements derived from CAckBase, which carry just a result: 18 + 2 = 20
    // bytes. 0x8001 sets both the highest and the lowest bit of those two bytes, so a lost end bit
    // is noticed.
    auto ack = [](IT::CAckBase& m) { m.result = 0x8001; };
    return {
        {"Ctrl CQryVersion", Ctrl::kProtocolId, Ctrl::MsgId::kQryVersion, 18, true,
         [=](CFamilies& f) { return EncodeWith<Ctrl::CQryVersion>(f.ctrl, none); }},
        {"Ctrl CRpyVersion", Ctrl::kProtocolId, Ctrl::MsgId::kRpyVersion, 32, false,
         [](CFamilies& f) {
             return EncodeWith<Ctrl::CRpyVersion>(f.ctrl, [](Ctrl::CRpyVersion& m) {
                 m.productId = 0x2E;
                 m.hardwareVersion = 0x83;
                 m.hardwareRevision = 0xA1B2;
                 m.imageType = Ctrl::kImageUpdate;
                 m.buildKind = 0x91;
                 m.version = 0x01F4;
                 m.build = 0xF00D;
                 m.serialNumber = 0xDEADBEEF;
             });
         }},
        {"Ctrl CQryProtocol", Ctrl::kProtocolId, Ctrl::MsgId::kQryProtocol, 18, true,
         [=](CFamilies& f) { return EncodeWith<Ctrl::CQryProtocol>(f.ctrl, none); }},
        {"Ctrl CRpyProtocol", Ctrl::kProtocolId, Ctrl::MsgId::kRpyProtocol, 27, false,
         [](CFamilies& f) {
             return EncodeWith<Ctrl::CRpyProtocol>(f.ctrl, [](Ctrl::CRpyProtocol& m) {
                 // Four entries are marked as supported, with gaps between them and with the high
                 // index 15, so an encoder that ignored the index or stopped early would not round
                 // trip. They account for the 9 payload bytes of the 27-byte frame.
                 m.supported[2] = true;
                 m.versions[2] = 3;
                 m.supported[6] = true;
                 m.versions[6] = 1;
                 // Supported without a version being set here, so this entry covers the version
                 // that the constructor leaves in place.
                 m.supported[7] = true;
                 m.supported[15] = true;
                 m.versions[15] = 0xFE;
             });
         }},
        {"Ctrl CReqReboot", Ctrl::kProtocolId, Ctrl::MsgId::kReqReboot, 19, false,
         [](CFamilies& f) {
             return EncodeWith<Ctrl::CReqReboot>(f.ctrl, [](Ctrl::CReqReboot& m) { m.imageType = 0x05; });
         }},
        {"Ctrl CReqBoot", Ctrl::kProtocolId, Ctrl::MsgId::kReqBoot, 22, true,
         [](CFamilies& f) {
             return EncodeWith<Ctrl::CReqBoot>(f.ctrl,
                                               [](Ctrl::CReqBoot& m) { m.startAddress = 0x80001234; });
         }},
        {"Ctrl CQryVersionSpec", Ctrl::kProtocolId, Ctrl::MsgId::kQryVersionSpec, 19, false,
         [](CFamilies& f) {
             return EncodeWith<Ctrl::CQryVersionSpec>(f.ctrl,
                                                      [](Ctrl::CQryVersionSpec& m) { m.imageType = 0xC5; });
         }},
        {"Ctrl CRpyVersionSpec", Ctrl::kProtocolId, Ctrl::MsgId::kRpyVersionSpec, 23, false,
         [](CFamilies& f) {
             return EncodeWith<Ctrl::CRpyVersionSpec>(f.ctrl, [](Ctrl::CRpyVersionSpec& m) {
                 m.status = 0x81;
                 m.version = 0x8123;
                 m.build = 0xFFFE;
             });
         }},
        {"Ctrl CReqSetSerial", Ctrl::kProtocolId, Ctrl::MsgId::kReqSetSerial, 22, true,
         [](CFamilies& f) {
             return EncodeWith<Ctrl::CReqSetSerial>(
                 f.ctrl, [](Ctrl::CReqSetSerial& m) { m.serialNumber = 0x87654321; });
         }},
        {"Ctrl CAckSetSerial", Ctrl::kProtocolId, Ctrl::MsgId::kAckSetSerial, 19, false,
         [](CFamilies& f) {
             return EncodeWith<Ctrl::CAckSetSerial>(f.ctrl, [](Ctrl::CAckSetSerial& m) { m.result = 0xFE; });
         }},

        {"IT CQryInfo", IT::kProtocolId, IT::MsgId::kQryInfo, 18, true,
         [=](CFamilies& f) { return EncodeWith<IT::CQryInfo>(f.it, none); }},
        {"IT CRpyInfo", IT::kProtocolId, IT::MsgId::kRpyInfo, 18 + 6 + 3 * 24, false,
         [](CFamilies& f) {
             return EncodeWith<IT::CRpyInfo>(f.it, [](IT::CRpyInfo& m) {
                 // The counts must be set before the loop below, which reads them to know how many
                 // regions to fill. Two regions in block 0 and one in block 2 make the three of 24
                 // bytes in the size, 18 + 6 + 72 = 96, and block 1 gets none.
                 m.blocks[0].count = 2;
                 m.blocks[2].count = 1;
                 // One running counter gives neighbouring fields different values, so swapped
                 // fields cannot go unnoticed. The first region gets address 0x80000001, sector
                 // count 0x80000002 and sector size 0x80000003.
                 uint32_t v = 0x80000001;
                 for (IT::MemoryBlock& block : m.blocks) {
                     for (uint32_t i = 0; i < block.count; ++i) {
                         IT::MemoryRegion& r = block.entries[i];
                         r.address = v++;
                         r.sectorCount = v++;
                         r.sectorSize = v++;
                         for (uint8_t& a : r.attributes) {
                             // Only the low byte of the counter survives: 0x80000004 is stored as
                             // 0x04.
                             a = static_cast<uint8_t>(v++);
                         }
                         r.lastValue = v++;
                     }
                 }
             });
         }},
        {"IT CReqXfrBegin", IT::kProtocolId, IT::MsgId::kReqXfrBegin, 30, true,
         [](CFamilies& f) {
             return EncodeWith<IT::CReqXfrBegin>(f.it, [](IT::CReqXfrBegin& m) {
                 m.target = IT::kTargetRam;
                 m.reserved = 0x8002;
                 m.address = 0x90000000;
                 m.size = 0x00123456;
             });
         }},
        {"IT CAckXfrBegin", IT::kProtocolId, IT::MsgId::kAckXfrBegin, 20, true,
         [=](CFamilies& f) { return EncodeWith<IT::CAckXfrBegin>(f.it, ack); }},
        {"IT CReqXfrData", IT::kProtocolId, IT::MsgId::kReqXfrData, 22 + 300, true,
         [](CFamilies& f) {
             return EncodeWith<IT::CReqXfrData>(f.it, [](IT::CReqXfrData& m) {
                 m.data = SampleData();
                 // More than 255, so the length does not fit in a single byte. The frame has 22 +
                 // 300 = 322 bytes.
                 m.length = 300;
             });
         }},
        {"IT CAckXfrData", IT::kProtocolId, IT::MsgId::kAckXfrData, 20, true,
         [=](CFamilies& f) { return EncodeWith<IT::CAckXfrData>(f.it, ack); }},
        {"IT CReqXfrEnd", IT::kProtocolId, IT::MsgId::kReqXfrEnd, 20, true,
         [](CFamilies& f) {
             return EncodeWith<IT::CReqXfrEnd>(f.it, [](IT::CReqXfrEnd& m) { m.checksum = 0xBEEF; });
         }},
        {"IT CAckXfrEnd", IT::kProtocolId, IT::MsgId::kAckXfrEnd, 20, true,
         [=](CFamilies& f) { return EncodeWith<IT::CAckXfrEnd>(f.it, ack); }},
        {"IT CReqErase", IT::kProtocolId, IT::MsgId::kReqErase, 26, true,
         [](CFamilies& f) {
             return EncodeWith<IT::CReqErase>(f.it, [](IT::CReqErase& m) {
                 m.target = IT::kTargetRam;
                 // Set although it is called reserved, so that a round trip also proves this field
                 // is carried.
                 m.reserved = 0x9003;
                 m.sector = 0xA0000007;
             });
         }},
        {"IT CAckErase", IT::kProtocolId, IT::MsgId::kAckErase, 20, true,
         [=](CFamilies& f) { return EncodeWith<IT::CAckErase>(f.it, ack); }},
        {"IT CReqReset", IT::kProtocolId, IT::MsgId::kReqReset, 18, true,
         [=](CFamilies& f) { return EncodeWith<IT::CReqReset>(f.it, none); }},
        {"IT CAckReset", IT::kProtocolId, IT::MsgId::kAckReset, 20, true,
         [=](CFamilies& f) { return EncodeWith<IT::CAckReset>(f.it, ack); }},
        {"IT CReqChecksum", IT::kProtocolId, IT::MsgId::kReqChecksum, 28, false,
         [](CFamilies& f) {
             return EncodeWith<IT::CReqChecksum>(f.it, [](IT::CReqChecksum& m) {
                 // Target and mode take one byte each here, unlike the two-byte target of
                 // CReqErase: 1 + 1 + 4 + 4 = 10 payload bytes, hence 28.
                 m.target = 0x81;
                 m.mode = 0x92;
                 m.address = 0xC0000010;
                 // In reversed byte order this would read 0xFF00FF00, so a byte order mistake
                 // changes the value.
                 m.size = 0x00FF00FF;
             });
         }},
        {"IT CRpyChecksum", IT::kProtocolId, IT::MsgId::kRpyChecksum, 23, false,
         [](CFamilies& f) {
             return EncodeWith<IT::CRpyChecksum>(f.it, [](IT::CRpyChecksum& m) {
                 m.result = 0xA5;
                 m.checksum = 0xFEDCBA98;
             });
         }},
        {"IT CReqMemDump", IT::kProtocolId, IT::MsgId::kReqMemDump, 30, true,
         [](CFamilies& f) {
             return EncodeWith<IT::CReqMemDump>(f.it, [](IT::CReqMemDump& m) {
                 m.target = 0x8001;
                 m.reserved = 0x0102;
                 m.address = 0x89ABCDEF;
                 m.size = 0x00010000;
             });
         }},
        {"IT CAckMemDump", IT::kProtocolId, IT::MsgId::kAckMemDump, 24 + 200, true,
         [](CFamilies& f) {
             return EncodeWith<IT::CAckMemDump>(f.it, [](IT::CAckMemDump& m) {
                 m.result = 0x8003;
                 // Starts inside the sample data, at byte value 0xBA, and ends at index 249 of
                 // 300. An offset plus length must stay within the 300 bytes of SampleData.
                 m.data = SampleData() + 50;
                 m.length = 200;
             });
         }},
        {"IT CReqMemWrite", IT::kProtocolId, IT::MsgId::kReqMemWrite, 18 + 16 + 100, true,
         [](CFamilies& f) {
             return EncodeWith<IT::CReqMemWrite>(f.it, [](IT::CReqMemWrite& m) {
                 m.target = 0x8004;
                 m.reserved = 0x0506;
                 m.address = 0x12345678;
                 m.option = 0x9ABCDEF0;
                 // The odd offset gives a start that differs from the other data messages: index 7
                 // holds 0x83. The last byte read is index 106.
                 m.data = SampleData() + 7;
                 m.length = 100;
             });
         }},
        {"IT CAckMemWrite", IT::kProtocolId, IT::MsgId::kAckMemWrite, 24, true,
         [](CFamilies& f) {
             return EncodeWith<IT::CAckMemWrite>(f.it, [](IT::CAckMemWrite& m) {
                 m.result = 0x8005;
                 m.value = 0xCAFEF00D;
             });
         }},
        {"IT CReqUpdRefChecksum", IT::kProtocolId, IT::MsgId::kReqUpdRefChecksum, 18, true,
         [=](CFamilies& f) { return EncodeWith<IT::CReqUpdRefChecksum>(f.it, none); }},
        {"IT CAckUpdRefChecksum", IT::kProtocolId, IT::MsgId::kAckUpdRefChecksum, 20, true,
         [=](CFamilies& f) { return EncodeWith<IT::CAckUpdRefChecksum>(f.it, ack); }},
        {"IT CReqIdentify", IT::kProtocolId, IT::MsgId::kReqIdentify, 18, true,
         [=](CFamilies& f) { return EncodeWith<IT::CReqIdentify>(f.it, none); }},
        {"IT CAckIdentify", IT::kProtocolId, IT::MsgId::kAckIdentify, 20, true,
         [=](CFamilies& f) { return EncodeWith<IT::CAckIdentify>(f.it, ack); }},

        {"UI CReqBegin", UI::kProtocolId, UI::MsgId::kReqBegin, 18, true,
         [=](CFamilies& f) { return EncodeWith<UI::CReqBegin>(f.ui, none); }},
        {"UI CAckBegin", UI::kProtocolId, UI::MsgId::kAckBegin, 22, false,
         [](CFamilies& f) {
             return EncodeWith<UI::CAckBegin>(f.ui, [](UI::CAckBegin& m) { m.result = 0x80000001; });
         }},
        {"UI CReqEnd", UI::kProtocolId, UI::MsgId::kReqEnd, 18, true,
         [=](CFamilies& f) { return EncodeWith<UI::CReqEnd>(f.ui, none); }},
        {"UI CAckEnd", UI::kProtocolId, UI::MsgId::kAckEnd, 22, false,
         [](CFamilies& f) {
             return EncodeWith<UI::CAckEnd>(f.ui, [](UI::CAckEnd& m) { m.result = 0x7F00FF01; });
         }},
        {"UI CQryInfo", UI::kProtocolId, UI::MsgId::kQryInfo, 18, true,
         [=](CFamilies& f) { return EncodeWith<UI::CQryInfo>(f.ui, none); }},
        {"UI CRpyInfo", UI::kProtocolId, UI::MsgId::kRpyInfo, 18 + 5 + 9, false,
         [](CFamilies& f) {
             return EncodeWith<UI::CRpyInfo>(f.ui, [](UI::CRpyInfo& m) {
                 m.result = 0x01020304;
                 m.count = 3;
                 // The counter starts with the top bit of a byte set. The nine bytes in the size,
                 // spread over three entries, leave three bytes per entry, although each value is
                 // a uint32_t in memory, so the values must stay below 0x100.
                 uint32_t v = 0x81;
                 for (uint32_t i = 0; i < 3; ++i) {
                     for (uint32_t& value : m.entries[i].values) {
                         value = v++;
                     }
                 }
             });
         }},
        {"UI CReqText", UI::kProtocolId, UI::MsgId::kReqText, 18 + 7 + 5, false,
         [](CFamilies& f) {
             return EncodeWith<UI::CReqText>(f.ui, [](UI::CReqText& m) {
                 m.values[0] = 1;
                 m.values[1] = 2;
                 m.values[2] = 0x83;
                 // The hex escape ends after E9 because l is not a hex digit; a letter from a to f
                 // there would be taken into it. The text is five characters long, and 0xE9 puts a
                 // byte with its top bit set into it.
                 m.SetText("H\xE9llo", 5);
             });
         }},
        {"UI CReqProgress", UI::kProtocolId, UI::MsgId::kReqProgress, 22, false,
         [](CFamilies& f) {
             return EncodeWith<UI::CReqProgress>(f.ui, [](UI::CReqProgress& m) {
                 // The four values fill the four payload bytes of the 22-byte frame, so each has
                 // to fit in one byte; 0x80 and 0xFF test the top bit.
                 m.values[0] = 0x80;
                 m.values[1] = 1;
                 m.values[2] = 0xFF;
                 m.values[3] = 100;
             });
         }},
    };
}

// Takes the protocol of a MsgSample and returns the matching recorder inside families, so the
// reference is valid only as long as families is. Any id other than those of Ctrl and IT ends up
// at the UI recorder, without an error.
inline CRecorder& RecorderFor(CFamilies& families, int protocol) {
    if (protocol == Tarn::Protocol::Ctrl::kProtocolId) {
        return families.ctrl;
    }
    if (protocol == Tarn::Protocol::IT::kProtocolId) {
        return families.it;
    }
    return families.ui;
}

} // namespace TarnTest
