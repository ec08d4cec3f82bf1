// CRC-16 accumulators and command-line number parsing.
#include "brivalex.h"
#include "briv_kernels.h"

namespace briv {

namespace {

// Folds the low `bits` bits of `value` into the register, bit 0 first, one
// shift-and-conditional-XOR step per bit: a byte is eight steps, and a wider
// value folds its bytes low byte first, as byte-by-byte folding would. The
// register is kept in a full-width unsigned word, whose top bits stay clear
// (a right shift and an XOR with 0xA001 never set bit 16), so no step has to
// cut it back to 16 bits. Expanded in each accumulator, so that none calls
// another.
BRIV_EXPAND uint16_t fold_bits(uint32_t value, unsigned bits, uint16_t crc)
{
    unsigned reg = crc;
    for (unsigned bit = 0; bit < bits; ++bit) {
        const unsigned x = (value ^ reg) & 1u;
        value >>= 1;
        reg >>= 1;
        if (x != 0) {
            reg ^= 0xA001u;
        }
    }
    return static_cast<uint16_t>(reg);
}

}  // namespace

uint16_t crcu8(uint8_t data, uint16_t crc)
{
    return fold_bits(data, 8, crc);
}

uint16_t crcu16(uint16_t newval, uint16_t crc)
{
    return fold_bits(newval, 16, crc);
}

uint16_t crc16(int16_t newval, uint16_t crc)
{
    return crcu16(static_cast<uint16_t>(newval), crc);
}

uint16_t crcu32(uint32_t newval, uint16_t crc)
{
    return fold_bits(newval, 32, crc);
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
