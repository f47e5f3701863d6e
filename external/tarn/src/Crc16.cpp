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

bool Crc16MethodRuns(Crc16Method method) {
    switch (method) {
    case Crc16Method::Bytewise:
    case Crc16Method::Sliced:
        return true;
    case Crc16Method::Folded:
        return Crc16Kernels::FoldedRuns();
    case Crc16Method::FoldedWide:
        return Crc16Kernels::FoldedWideRuns();
    }
    return false;
}

Crc16Method Crc16FastestMethod() {
    if (Crc16Kernels::FoldedWideRuns()) {
        return Crc16Method::FoldedWide;
    }
    return Crc16Kernels::FoldedRuns() ? Crc16Method::Folded : Crc16Method::Sliced;
}

uint16_t Crc16UpdateBy(Crc16Method method, uint16_t crc, const uint8_t* data, size_t length) {
    switch (method) {
    case Crc16Method::Bytewise:
        return Crc16Kernels::UpdateBytewise(crc, data, length);
    case Crc16Method::Sliced:
        break;
    case Crc16Method::Folded:
        if (Crc16Kernels::FoldedRuns()) {
            return Crc16Kernels::UpdateFolded(crc, data, length);
        }
        break;
    case Crc16Method::FoldedWide:
        if (Crc16Kernels::FoldedWideRuns()) {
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
