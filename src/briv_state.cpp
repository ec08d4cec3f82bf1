// State kernel: the number text generator, the eight-state number scanner and
// the state pass (scan, corrupt, rescan, restore, fold).
//
// Everything here works on uint8_t values, so nothing depends on the
// signedness of `char`, and nothing calls into a library: the module links
// freestanding (the CRC accumulators are the only outside symbols).
#include "briv_kernels.h"

namespace briv {

// The sixteen field texts. Only the first 4 (integers) or 8 (all others)
// characters of each text go into the region; the terminating NUL never does.
const char* const intpat[4] = {"5012", "1234", "-874", "+122"};
const char* const floatpat[4] = {"35.54400", ".1234500", "-110.700", "+0.64400"};
const char* const scipat[4] = {"5.500e+3", "-.123e-2", "-87e+832", "+0.6e-12"};
const char* const errpat[4] = {"T0.3e-1F", "-T.T++Tq", "1T3.4e4z", "34.0e-T^"};

namespace {

constexpr uint8_t BYTE_END = 0x00;
constexpr uint8_t BYTE_COMMA = 0x2C;

// The classes of a byte that is neither 0x00 nor a comma, each found by
// direct comparisons on the byte's value.
enum byte_class : uint8_t {
    CLASS_DIGIT,
    CLASS_SIGN,
    CLASS_POINT,
    CLASS_EXP_MARK,
    CLASS_OTHER
};

inline byte_class classify(uint8_t c)
{
    if (c >= 0x30u && c <= 0x39u) {
        return CLASS_DIGIT;
    }
    if (c == 0x2Bu || c == 0x2Du) {
        return CLASS_SIGN;
    }
    if (c == 0x2Eu) {
        return CLASS_POINT;
    }
    if (c == 0x45u || c == 0x65u) {
        return CLASS_EXP_MARK;
    }
    return CLASS_OTHER;
}

// One more in a tally's entry, wrapping at 2^32.
inline void count(uint32_t* tally, scan_state entry)
{
    tally[entry] = static_cast<uint32_t>(tally[entry] + 1u);
}

// Copies the `len` (4 or 8) characters of a field text to `dst`. Each length
// has its own loop of constant trip count, which compilers expand in place; a
// loop of variable length may be replaced by a call to the library's memcpy.
inline void copy_field(uint8_t* dst, const char* text, uint32_t len)
{
    const uint8_t* src = reinterpret_cast<const uint8_t*>(text);
    if (len == 4) {
        for (uint32_t k = 0; k < 4; ++k) {
            dst[k] = src[k];
        }
    } else {
        for (uint32_t k = 0; k < 8; ++k) {
            dst[k] = src[k];
        }
    }
}

// One scan of the text: from region[0], a call of the scanner while the
// byte at the cursor is not 0x00 (the region's end reads as one), and one
// more in the result tally's entry of the state each call returns.
void scan_text(const uint8_t* region, const uint8_t* end, uint32_t* result_tally,
               uint32_t* transition_tally)
{
    const uint8_t* cursor = region;
    while (cursor != end && *cursor != BYTE_END) {
        count(result_tally, briv_state_transition(&cursor, end, transition_tally));
    }
}

// Every `step`-th byte from region[0] that is not a comma becomes itself XOR
// `key`. The loop stops before its index would pass the last byte, so the
// index cannot wrap, whatever the size.
void xor_pass(uint8_t* region, uint32_t size, uint32_t step, uint8_t key)
{
    for (uint32_t i = 0; i < size; i += step) {
        if (region[i] != BYTE_COMMA) {
            region[i] = static_cast<uint8_t>(region[i] ^ key);
        }
        if (size - i <= step) {
            break;
        }
    }
}

} // namespace

void briv_init_state(uint32_t size, int16_t seed, uint8_t* region)
{
    if (size == 0) {
        return;
    }
    uint32_t pos = 0;
    uint16_t s = static_cast<uint16_t>(static_cast<uint16_t>(seed) + 1u);
    for (;;) {
        const unsigned kind = s & 7u;
        const unsigned index = (s >> 3) & 3u;
        const char* text;
        uint32_t len;
        if (kind <= 2) {
            text = intpat[index];
            len = 4;
        } else if (kind <= 4) {
            text = floatpat[index];
            len = 8;
        } else if (kind <= 6) {
            text = scipat[index];
            len = 8;
        } else {
            text = errpat[index];
            len = 8;
        }
        // A field is written only when two bytes remain after it and its comma:
        // pos + len + 1 < size - 1. pos never exceeds size - 1, so the room
        // below is never negative and nothing wraps.
        const uint32_t room = size - 1u - pos;
        if (len + 1u >= room) {
            break;
        }
        copy_field(region + pos, text, len);
        region[pos + len] = BYTE_COMMA;
        pos += len + 1u;
        s = static_cast<uint16_t>(s + 1u);
    }
    // The 0x00 tail. The stores go through a volatile pointer so that no
    // compiler replaces the loop by a call to the library's memset; the tail is
    // at most 10 bytes and written once per run.
    volatile uint8_t* const tail = region;
    for (; pos < size; ++pos) {
        tail[pos] = BYTE_END;
    }
}

// One field: a byte at a time, the end of the text (a 0x00 byte, or the
// region's end) and a comma end the field before anything else is looked
// at; any other byte is classified and the current state's row counts,
// takes the next state and moves past the byte. A field that turns invalid
// ends at once.
scan_state briv_state_transition(const uint8_t** cursor, const uint8_t* end,
                                 uint32_t* transition_tally)
{
    const uint8_t* p = *cursor;
    scan_state state = SCAN_START;
    for (;;) {
        if (p == end || *p == BYTE_END) {
            break;
        }
        if (*p == BYTE_COMMA) {
            ++p;
            break;
        }
        const byte_class cls = classify(*p);
        switch (state) {
        case SCAN_START:
            count(transition_tally, SCAN_START);
            switch (cls) {
            case CLASS_DIGIT:
                state = SCAN_INTEGER;
                break;
            case CLASS_SIGN:
                state = SCAN_SIGN;
                break;
            case CLASS_POINT:
                state = SCAN_FLOAT;
                break;
            case CLASS_EXP_MARK:
            case CLASS_OTHER:
                count(transition_tally, SCAN_INVALID);
                state = SCAN_INVALID;
                break;
            }
            break;
        case SCAN_SIGN:
            count(transition_tally, SCAN_SIGN);
            switch (cls) {
            case CLASS_DIGIT:
                state = SCAN_INTEGER;
                break;
            case CLASS_POINT:
                state = SCAN_FLOAT;
                break;
            case CLASS_SIGN:
            case CLASS_EXP_MARK:
            case CLASS_OTHER:
                state = SCAN_INVALID;
                break;
            }
            break;
        case SCAN_INTEGER:
            // A digit stays and counts nothing.
            switch (cls) {
            case CLASS_DIGIT:
                break;
            case CLASS_POINT:
                count(transition_tally, SCAN_INTEGER);
                state = SCAN_FLOAT;
                break;
            case CLASS_SIGN:
            case CLASS_EXP_MARK:
            case CLASS_OTHER:
                count(transition_tally, SCAN_INTEGER);
                state = SCAN_INVALID;
                break;
            }
            break;
        case SCAN_FLOAT:
            // A digit stays and counts nothing.
            switch (cls) {
            case CLASS_DIGIT:
                break;
            case CLASS_EXP_MARK:
                count(transition_tally, SCAN_FLOAT);
                state = SCAN_EXP_MARK;
                break;
            case CLASS_SIGN:
            case CLASS_POINT:
            case CLASS_OTHER:
                count(transition_tally, SCAN_FLOAT);
                state = SCAN_INVALID;
                break;
            }
            break;
        case SCAN_EXP_MARK:
            count(transition_tally, SCAN_EXP_MARK);
            state = cls == CLASS_SIGN ? SCAN_EXP_SIGN : SCAN_INVALID;
            break;
        case SCAN_EXP_SIGN:
            count(transition_tally, SCAN_EXP_SIGN);
            state = cls == CLASS_DIGIT ? SCAN_SCIENTIFIC : SCAN_INVALID;
            break;
        case SCAN_SCIENTIFIC:
            // A digit stays and counts nothing; any other byte counts in
            // SCAN_INVALID's entry, not in this state's.
            if (cls != CLASS_DIGIT) {
                count(transition_tally, SCAN_INVALID);
                state = SCAN_INVALID;
            }
            break;
        case SCAN_INVALID:
        case SCAN_NUM_STATES:
            // No row: a field that turned invalid has already ended below.
            break;
        }
        ++p;
        if (state == SCAN_INVALID) {
            break;
        }
    }
    *cursor = p;
    return state;
}

uint16_t briv_bench_state(uint32_t size, uint8_t* region, int16_t seed1, int16_t seed2,
                          int16_t step, uint16_t crc)
{
    uint32_t result_tally[SCAN_NUM_STATES];
    uint32_t transition_tally[SCAN_NUM_STATES];
    for (unsigned i = 0; i < SCAN_NUM_STATES; ++i) {
        result_tally[i] = 0;
        transition_tally[i] = 0;
    }
    const uint8_t* const end = region + size;
    // A step below 1 would never advance; such a pass leaves the region alone.
    const bool strided = step >= 1;
    const uint32_t stride = strided ? static_cast<uint32_t>(step) : 0u;

    scan_text(region, end, result_tally, transition_tally);
    if (strided) {
        xor_pass(region, size, stride, static_cast<uint8_t>(static_cast<uint16_t>(seed1)));
    }
    scan_text(region, end, result_tally, transition_tally);
    if (strided) {
        xor_pass(region, size, stride, static_cast<uint8_t>(static_cast<uint16_t>(seed2)));
    }

    for (unsigned i = 0; i < SCAN_NUM_STATES; ++i) {
        crc = crcu32(result_tally[i], crc);
        crc = crcu32(transition_tally[i], crc);
    }
    return crc;
}

}  // namespace briv
