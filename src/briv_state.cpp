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

// The scanner's helpers are written once and expanded at every use
// (BRIV_EXPAND): a call per byte or per count would cost more than the step
// itself, and a compiler optimising for size would otherwise keep them as
// calls.
constexpr uint8_t BYTE_END = 0x00;
constexpr uint8_t BYTE_COMMA = 0x2C;

// The byte classes of the scanner, each a direct comparison on the byte's
// value; end and comma are tested before any of them.
BRIV_EXPAND bool is_digit(uint8_t c)
{
    return c >= 0x30u && c <= 0x39u;
}

BRIV_EXPAND bool is_sign(uint8_t c)
{
    return c == 0x2Bu || c == 0x2Du;
}

BRIV_EXPAND bool is_point(uint8_t c)
{
    return c == 0x2Eu;
}

BRIV_EXPAND bool is_exp_mark(uint8_t c)
{
    return c == 0x45u || c == 0x65u;
}

// Both tallies are indexed by scan state. The result tally counts the state
// each field ends in; the transition tally counts, for each step, the entry of
// the state the step leaves (SCAN_START, SCAN_SIGN, SCAN_EXP_MARK,
// SCAN_INTEGER, SCAN_FLOAT, SCAN_EXP_SIGN), and SCAN_INVALID once more for a
// field that is invalid from its first character or that leaves its exponent.
// The scanner never counts in SCAN_SCIENTIFIC's entry.
BRIV_EXPAND void count(uint32_t* tally, scan_state entry)
{
    tally[entry] = static_cast<uint32_t>(tally[entry] + 1u);
}

// Reads the next byte of the field into `c` and moves the cursor past it.
// False at the end of the field: on a 0x00 byte or at the region's end (the
// cursor stays), or on a comma (the cursor moves past it).
BRIV_EXPAND bool next_byte(const uint8_t*& p, const uint8_t* end, uint8_t& c)
{
    if (p == end) {
        return false;
    }
    c = *p;
    if (c == BYTE_END) {
        return false;
    }
    ++p;
    return c != BYTE_COMMA;
}

// Moves the cursor over a run of digits: the steps that stay in SCAN_INTEGER,
// SCAN_FLOAT or SCAN_SCIENTIFIC and count nothing.
BRIV_EXPAND const uint8_t* skip_digits(const uint8_t* p, const uint8_t* end)
{
    while (p != end && is_digit(*p)) {
        ++p;
    }
    return p;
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

// Scans from region[0] to the first 0x00 byte (or the region's end), counting
// each call's result state. Out of line, as the XOR pass: the pass runs each
// twice.
BRIV_OUT_OF_LINE void scan_text(const uint8_t* region, const uint8_t* end, uint32_t* result_tally,
               uint32_t* transition_tally)
{
    const uint8_t* cursor = region;
    while (cursor < end && *cursor != BYTE_END) {
        const scan_state s = briv_state_transition(&cursor, end, transition_tally);
        count(result_tally, s);
    }
}

// XORs every `step`-th byte from region[0] with `key`, leaving commas alone.
// The index never passes `size`, so it cannot wrap even for a size near 2^32.
BRIV_OUT_OF_LINE void xor_pass(uint8_t* region, uint32_t size, uint32_t step, uint8_t key)
{
    uint32_t i = 0;
    while (i < size) {
        const uint8_t b = region[i];
        if (b != BYTE_COMMA) {
            region[i] = static_cast<uint8_t>(b ^ key);
        }
        if (size - i <= step) {
            break;
        }
        i += step;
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

// Each state is a block of code that reads the field's next byte and goes
// to the block of the state the byte leads to, so that a step costs its
// comparisons and nothing else.
scan_state briv_state_transition(const uint8_t** cursor, const uint8_t* end,
                                 uint32_t* transition_tally)
{
    const uint8_t* p = *cursor;
    scan_state state = SCAN_START;
    uint8_t c = 0;

    if (!next_byte(p, end, c)) {
        goto done;
    }
    count(transition_tally, SCAN_START);
    if (is_digit(c)) {
        goto integer;
    }
    if (is_sign(c)) {
        goto sign;
    }
    if (is_point(c)) {
        goto fraction;
    }
    count(transition_tally, SCAN_INVALID);
    goto invalid;

sign:
    state = SCAN_SIGN;
    if (!next_byte(p, end, c)) {
        goto done;
    }
    count(transition_tally, SCAN_SIGN);
    if (is_digit(c)) {
        goto integer;
    }
    if (is_point(c)) {
        goto fraction;
    }
    goto invalid;

integer:
    state = SCAN_INTEGER;
    p = skip_digits(p, end);
    if (!next_byte(p, end, c)) {
        goto done;
    }
    count(transition_tally, SCAN_INTEGER);
    if (is_point(c)) {
        goto fraction;
    }
    goto invalid;

fraction:
    state = SCAN_FLOAT;
    p = skip_digits(p, end);
    if (!next_byte(p, end, c)) {
        goto done;
    }
    count(transition_tally, SCAN_FLOAT);
    if (is_exp_mark(c)) {
        goto exp_mark;
    }
    goto invalid;

exp_mark:
    state = SCAN_EXP_MARK;
    if (!next_byte(p, end, c)) {
        goto done;
    }
    count(transition_tally, SCAN_EXP_MARK);
    if (is_sign(c)) {
        goto exp_sign;
    }
    goto invalid;

exp_sign:
    state = SCAN_EXP_SIGN;
    if (!next_byte(p, end, c)) {
        goto done;
    }
    count(transition_tally, SCAN_EXP_SIGN);
    if (is_digit(c)) {
        goto scientific;
    }
    goto invalid;

scientific:
    state = SCAN_SCIENTIFIC;
    p = skip_digits(p, end);
    if (!next_byte(p, end, c)) {
        goto done;
    }
    // Leaving the exponent counts in SCAN_INVALID's entry, not in its own.
    count(transition_tally, SCAN_INVALID);

invalid:
    state = SCAN_INVALID;
done:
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
