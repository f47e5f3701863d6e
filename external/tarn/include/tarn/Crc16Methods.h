// The ways the frame checksum can be computed, for the programs that compare them (tests, fuzzers,
// benchmarks). Crc16 and Crc16Update always take the fastest one this processor runs; all of them give the
// same result for every input.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Tarn {

enum class Crc16Method {
    // One 256-entry table lookup per byte: the reference the others are checked against.
    Bytewise,
    // Sixteen bytes per step through sixteen tables; portable.
    Sliced,
    // Carry-less multiplication folding 128 bytes per step in 128-bit registers (x86-64 with PCLMULQDQ).
    Folded,
    // The same folding, 256 bytes per step in 256-bit registers (x86-64 with VPCLMULQDQ and AVX2).
    FoldedWide,
};

constexpr Crc16Method kCrc16Methods[] = {Crc16Method::Bytewise, Crc16Method::Sliced, Crc16Method::Folded,
                                         Crc16Method::FoldedWide};

const char* Crc16MethodName(Crc16Method method);

// What a processor offers of the instructions the folding methods are built for.
struct Crc16Features {
    bool pclmul = false;     // carry-less multiplication in 128-bit registers
    bool ssse3 = false;      // the byte shuffle that turns a lane around
    bool avx2 = false;       // 256-bit integer registers
    bool vpclmulqdq = false; // carry-less multiplication in 256-bit registers
};

// This processor's features; none where this build has no folding methods.
Crc16Features Crc16ProcessorFeatures();

// Whether a processor with these features runs the method; the table methods run everywhere.
bool Crc16MethodRunsWith(Crc16Method method, const Crc16Features& features);
// The fastest method a processor with these features runs.
Crc16Method Crc16FastestMethodWith(const Crc16Features& features);

// The same for this processor.
bool Crc16MethodRuns(Crc16Method method);
// The method Crc16 and Crc16Update use here.
Crc16Method Crc16FastestMethod();

// Crc16Update by the given method; a method this processor does not run is replaced by the table
// method of sixteen bytes per step.
uint16_t Crc16UpdateBy(Crc16Method method, uint16_t crc, const uint8_t* data, size_t length);

} // namespace Tarn
