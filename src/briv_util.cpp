// CRC-16 accumulators and command-line number parsing.
#include "brivalex.h"
#include "briv_kernels.h"

namespace briv {

// One byte, bit 0 first: eight steps of the register's shift and, when the
// bit shifted out of the byte differs from the one shifted out of the
// register, its XOR with the reflected polynomial 0xA001.
uint16_t crcu8(uint8_t data, uint16_t crc)
{
    for (int bit = 0; bit < 8; ++bit) {
        const unsigned x = (data & 1u) ^ (crc & 1u);
        data = static_cast<uint8_t>(data >> 1);
        crc = static_cast<uint16_t>(crc >> 1);
        if (x == 1) {
            crc = static_cast<uint16_t>(crc ^ 0xA001u);
        }
    }
    return crc;
}

// The low byte, then the high byte.
uint16_t crcu16(uint16_t newval, uint16_t crc)
{
    crc = crcu8(static_cast<uint8_t>(newval), crc);
    return crcu8(static_cast<uint8_t>(newval >> 8), crc);
}

// The value's 16-bit two's complement pattern, as crcu16 folds it.
uint16_t crc16(int16_t newval, uint16_t crc)
{
    return crcu16(static_cast<uint16_t>(newval), crc);
}

// The low 16 bits, then the high 16 bits.
uint16_t crcu32(uint32_t newval, uint16_t crc)
{
    crc = crcu16(static_cast<uint16_t>(newval), crc);
    return crcu16(static_cast<uint16_t>(newval >> 16), crc);
}

// Optional "-", then decimal digits or "0x" and lowercase hex digits, then an
// optional "K" or "M" multiplier. All arithmetic wraps at 32 bits; any text gives
// a number.
int32_t parseval(const char* text)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    uint32_t sign = 1;
    if (*p == '-') {
        sign = 0xFFFFFFFFu;
        ++p;
    }
    uint32_t value = 0;
    if (p[0] == '0' && p[1] == 'x') {
        p += 2;
        for (;;) {
            uint32_t digit;
            if (*p >= '0' && *p <= '9') {
                digit = static_cast<uint32_t>(*p - '0');
            } else if (*p >= 'a' && *p <= 'f') {
                digit = static_cast<uint32_t>(*p - 'a') + 10u;
            } else {
                break;
            }
            value = value * 16u + digit;
            ++p;
        }
    } else {
        while (*p >= '0' && *p <= '9') {
            value = value * 10u + static_cast<uint32_t>(*p - '0');
            ++p;
        }
    }
    if (*p == 'K') {
        value *= 1024u;
    } else if (*p == 'M') {
        value *= 1048576u;
    }
    return static_cast<int32_t>(value * sign);
}

int32_t get_seed_args(int position, int argc, char* argv[])
{
    return argc > position ? parseval(argv[position]) : 0;
}

}  // namespace briv
