#include "tarn/Crc16.h"

#include "Crc16Kernels.h"
#include "tarn/Crc16Methods.h"

namespace Tarn {

const char* Crc16MethodName(Crc16Method method) {
    switch (method) {
    case Crc16Method::Bytewise:
        return "byte table";
    case Crc16Method::Sliced:
        return "16 tables";
    case Crc16Method::Folded:
        return "folding, 128 bits";
    case Crc16Method::FoldedWide:
        return "folding, 256 bits";
    }
    return "unknown";
}

bool Crc16MethodRunsWith(Crc16Method method, const Crc16Features& features) {
    // The wide folding hands its last bytes to the narrow one, so it needs that one's instructions too.
    const bool folded = features.pclmul && features.ssse3;
    switch (method) {
    case Crc16Method::Bytewise:
    case Crc16Method::Sliced:
        return true;
    case Crc16Method::Folded:
        return folded;
    case Crc16Method::FoldedWide:
        return folded && features.avx2 && features.vpclmulqdq;
    }
    return false;
}

Crc16Method Crc16FastestMethodWith(const Crc16Features& features) {
    if (Crc16MethodRunsWith(Crc16Method::FoldedWide, features)) {
        return Crc16Method::FoldedWide;
    }
    return Crc16MethodRunsWith(Crc16Method::Folded, features) ? Crc16Method::Folded : Crc16Method::Sliced;
}

Crc16Features Crc16ProcessorFeatures() {
    return Crc16Kernels::ProcessorFeatures();
}

bool Crc16MethodRuns(Crc16Method method) {
    return Crc16MethodRunsWith(method, Crc16ProcessorFeatures());
}

Crc16Method Crc16FastestMethod() {
    return Crc16FastestMethodWith(Crc16ProcessorFeatures());
}

uint16_t Crc16UpdateBy(Crc16Method method, uint16_t crc, const uint8_t* data, size_t length) {
    switch (method) {
    case Crc16Method::Bytewise:
        return Crc16Kernels::UpdateBytewise(crc, data, length);
    case Crc16Method::Sliced:
        break;
    case Crc16Method::Folded:
        if (Crc16MethodRuns(method)) {
            return Crc16Kernels::UpdateFolded(crc, data, length);
        }
        break;
    case Crc16Method::FoldedWide:
        if (Crc16MethodRuns(method)) {
            return Crc16Kernels::UpdateFoldedWide(crc, data, length);
        }
        break;
    }
    return Crc16Kernels::UpdateSliced(crc, data, length);
}

uint16_t Crc16Update(uint16_t crc, const uint8_t* data, size_t length) {
    return Crc16UpdateBy(Crc16FastestMethod(), crc, data, length);
}

uint16_t Crc16(const uint8_t* data, size_t length) {
    return Crc16Update(kCrc16Initial, data, length);
}

} // namespace Tarn
