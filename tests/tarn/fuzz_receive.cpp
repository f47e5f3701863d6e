// Receive of arbitrary transfers on a port with all three families registered. Each input is tried as it
// came and once more with its length and checksum made valid, so that every decoder sees arbitrary
// payloads; with the image-transfer protocol at versions 0, 1 and 3 (every message shape) and in the plain
// and packed forms. The recording handlers copy every decoded data array and encode each message again, so
// a decoder that reads past its frame is caught by the address sanitizer.
#include "MsgTestSupport.h"

#include <cstddef>
#include <cstdint>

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that any read past the transfer touches memory the sanitizer guards.
    TarnTest::Bytes frame(data, data + size);
    ReceiveEverywhere(frame);
    if (frame.size() >= Tarn::Port::kMinFrameSize) {
        TarnTest::Reseal(frame);
        ReceiveEverywhere(frame);
    }
    return 0;
}
