// Bit cursors over caller-owned byte buffers, and the 7-bit packed form of message fields.
//
// Fields are stored most significant bit first, so byte-aligned 16- and 32-bit fields are big-endian.
// The streams own nothing, allocate nothing and check nothing: every caller makes sure that the fields it
// reads or writes lie inside the buffer (the frame reader checks the frame length first, decoders check
// the payload length, encoders check the room left in the send buffer).
#pragma once

#include <cstddef>
#include <cstdint>

namespace Tarn {

// Bytes of the shared buffer that packed byte-array reads unpack into; longer packed reads are refused.
constexpr uint32_t kPackedScratchSize = 1024;

// Bytes a field takes on the wire in the plain or the packed form.
constexpr uint32_t Field16Size(bool packed) {
    return packed ? 3u : 2u;
}
constexpr uint32_t Field32Size(bool packed) {
    return packed ? 5u : 4u;
}
constexpr uint64_t FieldBytesSize(bool packed, uint64_t length) {
    return packed ? (8u * length + 6u) / 7u : length;
}

// Reads fields from a buffer of `size` bits.
class CBitStreamI {
public:
    CBitStreamI(const uint8_t* buffer, uint32_t sizeInBits) : m_size(sizeInBits), m_buffer(buffer) {}
    virtual ~CBitStreamI() = default;

    const uint8_t* GetBuffer() const { return m_buffer; }
    uint32_t GetSize() const { return m_size; }
    uint32_t GetPos() const { return m_position; }
    // Moves the cursor without a range check; returns the previous position.
    uint32_t SetPos(uint32_t bitPos) {
        const uint32_t previous = m_position;
        m_position = bitPos;
        return previous;
    }

    uint8_t Read8() {
        const uint8_t value = ByteAt(m_position);
        m_position += 8;
        return value;
    }
    uint16_t Read16() {
        const uint32_t high = Read8();
        return static_cast<uint16_t>((high << 8) | Read8());
    }
    uint32_t Read32() {
        const uint32_t high = Read16();
        return (high << 16) | Read16();
    }
    // bitCount bits (0 ... 32) at bitPos, most significant first; the position does not move.
    uint32_t Peek(uint32_t bitPos, uint32_t bitCount) const;

private:
    uint8_t ByteAt(uint32_t bitPos) const {
        const uint8_t* p = m_buffer + bitPos / 8;
        const uint32_t offset = bitPos % 8;
        if (offset == 0) {
            return p[0];
        }
        return static_cast<uint8_t>((p[0] << offset) | (p[1] >> (8 - offset)));
    }

    uint32_t m_size;
    uint32_t m_position = 0;
    const uint8_t* m_buffer;
};

// Writes fields into a buffer of `size` bits; each write changes only the bits of its own field.
class CBitStreamO {
public:
    CBitStreamO(uint8_t* buffer, uint32_t sizeInBits) : m_size(sizeInBits), m_buffer(buffer) {}
    virtual ~CBitStreamO() = default;

    uint8_t* GetBuffer() const { return m_buffer; }
    uint32_t GetSize() const { return m_size; }
    uint32_t GetPos() const { return m_position; }
    uint32_t SetPos(uint32_t bitPos) {
        const uint32_t previous = m_position;
        m_position = bitPos;
        return previous;
    }

    void Write8(uint32_t value) {
        WriteChunk(m_position, value & 0xFFu, 8);
        m_position += 8;
    }
    void Write16(uint32_t value) {
        Write8(value >> 8);
        Write8(value);
    }
    void Write32(uint32_t value) {
        Write16(value >> 16);
        Write16(value);
    }
    // Writes the low bitCount bits (0 ... 32) of value at bitPos; the position does not move.
    void WriteAt(uint32_t bitPos, uint32_t value, uint32_t bitCount);
    // Plain byte run at the position; a byte-aligned run is one copy.
    void WriteBytes(const uint8_t* data, uint32_t length);

private:
    // Writes a chunk of n (1 ... 8) bits whose value has no bits set above n, keeping the neighbouring bits.
    void WriteChunk(uint32_t bitPos, uint32_t value, uint32_t n) {
        uint8_t* p = m_buffer + bitPos / 8;
        const uint32_t offset = bitPos % 8;
        const uint32_t end = offset + n;
        const uint32_t keepHigh = (0xFF00u >> offset) & 0xFFu;
        if (end <= 8) {
            p[0] = static_cast<uint8_t>((p[0] & (keepHigh | (0xFFu >> end))) | (value << (8 - end)));
            return;
        }
        const uint32_t spill = end - 8;
        const uint32_t keepLow = (1u << (8 - spill)) - 1u;
        p[0] = static_cast<uint8_t>((p[0] & keepHigh) | (value >> spill));
        p[1] = static_cast<uint8_t>((p[1] & keepLow) | ((value << (8 - spill)) & 0xFFu));
    }

    uint32_t m_size;
    uint32_t m_position = 0;
    uint8_t* m_buffer;
};

// Reads the 7-bits-per-byte packed form that starts at the byte of the bit stream's position.
class CMIDIStreamI {
public:
    explicit CMIDIStreamI(const CBitStreamI& in);
    virtual ~CMIDIStreamI() = default;

    bool ReadBit();
    uint8_t ReadByte() { return static_cast<uint8_t>(ReadBits(8)); }
    uint32_t ReadBits(uint32_t n);
    uint32_t GetPos() const { return m_position; }
    // Whole packed bytes covered so far.
    uint32_t GetByteCount() const { return m_position / 7; }
    uint32_t GetCapacity() const { return m_capacity; }

private:
    uint32_t m_position = 0;
    uint32_t m_capacity;
    const uint8_t* m_buffer;
};

// Writes the packed form; every byte it touches ends with bit 7 clear.
class CMIDIStreamO {
public:
    explicit CMIDIStreamO(const CBitStreamO& out);
    virtual ~CMIDIStreamO() = default;

    void WriteBit(bool bit);
    void WriteByte(uint8_t value) { WriteBits(value, 8); }
    void WriteBits(uint32_t value, uint32_t n);
    uint32_t GetPos() const { return m_position; }
    uint32_t GetByteCount() const { return m_position / 7; }
    uint32_t GetCapacity() const { return m_capacity; }

private:
    uint32_t m_position = 0;
    uint32_t m_capacity;
    uint8_t* m_buffer;
};

// Fields in the plain form (packed false) or the 7-bit packed form (packed true, 3 or 5 bytes).
uint16_t ReadField16(bool packed, CBitStreamI& in);
uint32_t ReadField32(bool packed, CBitStreamI& in);
// Plain: a pointer into the stream's own buffer. Packed: the bytes unpacked into the shared scratch buffer,
// valid until the next packed read; a packed read longer than kPackedScratchSize returns nullptr and leaves
// the position unchanged. Not reentrant.
const uint8_t* ReadFieldBytes(bool packed, CBitStreamI& in, uint32_t length);

void WriteField16(bool packed, CBitStreamO& out, uint16_t value);
void WriteField32(bool packed, CBitStreamO& out, uint32_t value);
// A packed array longer than kPackedScratchSize is refused (false) and nothing is written, as its reader
// would refuse it.
bool WriteFieldBytes(bool packed, CBitStreamO& out, const uint8_t* data, uint32_t length);

} // namespace Tarn
