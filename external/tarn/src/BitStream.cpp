/*
 * Moves bit fields and byte arrays between message buffers and values, in a plain and a packed
 * form. Plain fields use the bit streams directly, most significant bit first. Packed fields go
 * through a CMIDIStream view laid over the same buffer, which puts 7 data bits in each byte and
 * leaves the top bit clear. The view has its own position, so each packed helper pads to a full
 * group and then moves the outer stream past the bytes used.
 */
#include "tarn/BitStream.h"

#include <cstring>

namespace Tarn {

namespace {

constexpr uint32_t kDataBitsPerPackedByte = 7;
constexpr uint8_t kPackedTopDataBit = 0x40;
constexpr uint8_t kPackedDataMask = 0x7F;

// Shared by every packed byte-array read; its contents stay valid until the next one.
uint8_t g_packedScratch[kPackedScratchSize];

uint32_t LowBits(uint32_t value, uint32_t n) {
    // Shifting a 32-bit value by 32 is undefined, so full width is handled apart.
    return n >= 32 ? value : value & ((1u << n) - 1u);
}

void SkipPackedPadding(CMIDIStreamI& midi) {
    // After 16 bits this skips 5 to reach 21, which is three packed bytes. A position already on a
    // multiple of 7 skips nothing, and the skipped bits are not verified.
    while (midi.GetPos() % kDataBitsPerPackedByte != 0) {
        midi.ReadBit();
    }
}

void WritePackedPadding(CMIDIStreamO& midi) {
    while (midi.GetPos() % kDataBitsPerPackedByte != 0) {
        midi.WriteBit(false);
    }
}

uint32_t ReadPackedField(CBitStreamI& in, uint32_t bits) {
    const uint32_t start = in.GetPos();
    CMIDIStreamI midi(in);
    const uint32_t value = midi.ReadBits(bits);
    SkipPackedPadding(midi);
    // The view starts at the byte holding the cursor, so a packed field has to begin on a byte
    // boundary for this sum to be right.
    in.SetPos(start + 8 * midi.GetByteCount());
    return value;
}

void WritePackedField(CBitStreamO& out, uint32_t value, uint32_t bits) {
    const uint32_t start = out.GetPos();
    CMIDIStreamO midi(out);
    midi.WriteBits(value, bits);
    WritePackedPadding(midi);
    out.SetPos(start + 8 * midi.GetByteCount());
}

uint32_t BytesLeft(uint32_t sizeInBits, uint32_t posInBits) {
    const uint32_t size = sizeInBits / 8;
    const uint32_t pos = posInBits / 8;
    // Yields 0 for a position past the end, where the unsigned subtraction would wrap.
    return size > pos ? size - pos : 0;
}

} // namespace

// Reads without moving the position. With bytes 0xAB 0xCD, Peek(4, 12) takes 0xBC in the loop,
// then the last 4 bits, 0xD, giving 0xBCD.
uint32_t CBitStreamI::Peek(uint32_t bitPos, uint32_t bitCount) const {
    uint32_t result = 0;
    while (bitCount > 8) {
        result = (result << 8) | ByteAt(bitPos);
        bitPos += 8;
        bitCount -= 8;
    }
    // Only a request for 0 bits gets here with nothing left; returning avoids touching a byte that
    // may lie past the end.
    if (bitCount == 0) {
        return result;
    }
    // The last k bits come from one byte, or straddle two when the offset leaves fewer than k in the first.
    const uint8_t* p = m_buffer + bitPos / 8;
    const uint32_t offset = bitPos % 8;
    uint32_t window = static_cast<uint32_t>(p[0]) << 8;
    // The second byte is read only when the bits straddle, so a field ending in the last byte
    // stays inside the buffer.
    if (offset + bitCount > 8) {
        window |= p[1];
    }
    const uint32_t chunk = (window >> (16 - offset - bitCount)) & ((1u << bitCount) - 1u);
    return (result << bitCount) | chunk;
}

void CBitStreamO::WriteAt(uint32_t bitPos, uint32_t value, uint32_t bitCount) {
    while (bitCount > 8) {
        // High bits go first: 12 bits of 0xABC are written as 0xAB and then 0xC. Bits of value
        // above bitCount are masked off.
        WriteChunk(bitPos, (value >> (bitCount - 8)) & 0xFFu, 8);
        bitPos += 8;
        bitCount -= 8;
    }
    if (bitCount > 0) {
        WriteChunk(bitPos, LowBits(value, bitCount), bitCount);
    }
}

void CBitStreamO::WriteBytes(const uint8_t* data, uint32_t length) {
    if (length == 0) {
        return;
    }
    // On a byte boundary the block can be copied whole; otherwise each byte has to be split across
    // two.
    if (m_position % 8 == 0) {
        std::memcpy(m_buffer + m_position / 8, data, length);
        m_position += 8 * length;
        return;
    }
    for (uint32_t i = 0; i < length; ++i) {
        Write8(data[i]);
    }
}

CMIDIStreamI::CMIDIStreamI(const CBitStreamI& in)
    : m_capacity(BytesLeft(in.GetSize(), in.GetPos())), m_buffer(in.GetBuffer() + in.GetPos() / 8) {}

bool CMIDIStreamI::ReadBit() {
    const uint8_t byte = m_buffer[m_position / kDataBitsPerPackedByte];
    // Position 9 is bit 2 of byte 1, so the mask is 0x40 >> 2 = 0x10. The mask never reaches the
    // top bit.
    const uint8_t mask = static_cast<uint8_t>(kPackedTopDataBit >> (m_position % kDataBitsPerPackedByte));
    ++m_position;
    return (byte & mask) != 0;
}

uint32_t CMIDIStreamI::ReadBits(uint32_t n) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < n; ++i) {
        value = (value << 1) | (ReadBit() ? 1u : 0u);
    }
    return value;
}

CMIDIStreamO::CMIDIStreamO(const CBitStreamO& out)
    : m_capacity(BytesLeft(out.GetSize(), out.GetPos())), m_buffer(out.GetBuffer() + out.GetPos() / 8) {}

void CMIDIStreamO::WriteBit(bool bit) {
    uint8_t& byte = m_buffer[m_position / kDataBitsPerPackedByte];
    const uint8_t mask = static_cast<uint8_t>(kPackedTopDataBit >> (m_position % kDataBitsPerPackedByte));
    // Clears the top bit and the target bit but keeps the other six, so old buffer contents
    // survive in them until written. The zero padding after a field removes such leftovers.
    const uint8_t kept = static_cast<uint8_t>(byte & kPackedDataMask & ~mask);
    byte = bit ? static_cast<uint8_t>(kept | mask) : kept;
    ++m_position;
}

void CMIDIStreamO::WriteBits(uint32_t value, uint32_t n) {
    for (uint32_t i = n; i > 0; --i) {
        WriteBit(((value >> (i - 1)) & 1u) != 0);
    }
}

uint16_t ReadField16(bool packed, CBitStreamI& in) {
    return packed ? static_cast<uint16_t>(ReadPackedField(in, 16)) : in.Read16();
}

uint32_t ReadField32(bool packed, CBitStreamI& in) {
    return packed ? ReadPackedField(in, 32) : in.Read32();
}

// The result points into the frame when plain and into the shared scratch buffer when packed, so
// its lifetime depends on the form. Null means a packed length above the scratch size, with the
// stream not moved.
const uint8_t* ReadFieldBytes(bool packed, CBitStreamI& in, uint32_t length) {
    if (!packed) {
        const uint8_t* data = in.GetBuffer() + in.GetPos() / 8;
        in.SetPos(in.GetPos() + 8 * length);
        return data;
    }
    if (length > kPackedScratchSize) {
        return nullptr;
    }
    const uint32_t start = in.GetPos();
    CMIDIStreamI midi(in);
    for (uint32_t i = 0; i < length; ++i) {
        g_packedScratch[i] = midi.ReadByte();
    }
    SkipPackedPadding(midi);
    in.SetPos(start + 8 * midi.GetByteCount());
    return g_packedScratch;
}

void WriteField16(bool packed, CBitStreamO& out, uint16_t value) {
    if (packed) {
        WritePackedField(out, value, 16);
    } else {
        out.Write16(value);
    }
}

// The packed form takes five bytes: 32 data bits and 3 of padding.
void WriteField32(bool packed, CBitStreamO& out, uint32_t value) {
    if (packed) {
        WritePackedField(out, value, 32);
    } else {
        out.Write32(value);
    }
}

// On false nothing has been written and the position is unchanged.
bool WriteFieldBytes(bool packed, CBitStreamO& out, const uint8_t* data, uint32_t length) {
    if (!packed) {
        out.WriteBytes(data, length);
        return true;
    }
    // A packed array that no reader could take in is never written.
    if (length > kPackedScratchSize) {
        return false;
    }
    const uint32_t start = out.GetPos();
    CMIDIStreamO midi(out);
    for (uint32_t i = 0; i < length; ++i) {
        midi.WriteByte(data[i]);
    }
    WritePackedPadding(midi);
    // Ten bytes are 80 bits, padded to 84, so the stream advances by 12 bytes.
    out.SetPos(start + 8 * midi.GetByteCount());
    return true;
}

} // namespace Tarn
