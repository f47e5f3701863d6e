// Receive of arbitrary transfers on a port with all three families registered. Each input is tried as it
// came and once more with its length and checksum made valid, so that every decoder sees arbitrary
// payloads; with the image-transfer protocol at versions 0, 1 and 3 (every message shape) and in the plain
// and packed forms. The recording handlers copy every decoded data array and encode each message again, so
// a decoder that reads past its frame is caught by the address sanitizer. Every checksum method that runs
// here must agree with the byte table on each input, from the usual register and from one the input sets.
#include "MsgTestSupport.h"

#include "tarn/Crc16Methods.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr uint32_t kITVersions[] = {0, 1, 3};

void ReceiveEverywhere(const TarnTest::Bytes& frame) {
    for (bool packed : {false, true}) {
        for (uint32_t version : kITVersions) {
            TarnTest::CFamilies families(version, packed);
            families.port.ReceiveBytes(frame);
        }
    }
}

void CheckChecksumMethods(uint16_t crc, const uint8_t* data, size_t size) {
    const uint16_t reference = Tarn::Crc16UpdateBy(Tarn::Crc16Method::Bytewise, crc, data, size);
    for (Tarn::Crc16Method method : Tarn::kCrc16Methods) {
        const uint16_t result = Tarn::Crc16UpdateBy(method, crc, data, size);
        if (result != reference) {
            std::fprintf(stderr, "%s gives %04X over %zu bytes from %04X, the byte table %04X\n",
                         Tarn::Crc16MethodName(method), result, size, crc, reference);
            std::abort();
        }
    }
    if (Tarn::Crc16Update(crc, data, size) != reference) {
        std::fprintf(stderr, "Crc16Update differs from the byte table over %zu bytes\n", size);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that any read past the transfer touches memory the sanitizer guards.
    TarnTest::Bytes frame(data, data + size);
    CheckChecksumMethods(Tarn::kCrc16Initial, frame.data(), frame.size());
    if (frame.size() >= 2) {
        CheckChecksumMethods(static_cast<uint16_t>(frame[0] << 8 | frame[1]), frame.data() + 2,
                             frame.size() - 2);
    }
    ReceiveEverywhere(frame);
    if (frame.size() >= Tarn::Port::kMinFrameSize) {
        TarnTest::Reseal(frame);
        ReceiveEverywhere(frame);
    }
    return 0;
}
