// State kernel: number text generator, number scanner and state pass.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "briv_kernels.h"

using namespace briv;

using namespace std::string_literals;

namespace {

using Tally = std::array<uint32_t, 8>;

// A tally holding 1 in every entry whose bit is set in `mask`.
Tally tally_of_mask(unsigned mask)
{
    Tally t{};
    for (unsigned i = 0; i < 8; ++i) {
        t[i] = (mask >> i) & 1u;
    }
    return t;
}

constexpr unsigned E(unsigned entry) { return 1u << entry; }

// Bytes of a text on the heap, exactly as long as the text: a read past the end
// is caught by AddressSanitizer.
std::vector<uint8_t> heap_bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::string as_text(const uint8_t* p, size_t n)
{
    return std::string(reinterpret_cast<const char*>(p), n);
}

struct ScanOnce {
    scan_state state;
    ptrdiff_t consumed;
    Tally tally;
};

// One scanner call from the start of `text` (a heap copy of exactly its bytes),
// with cleared counters.
ScanOnce scan_once(const std::string& text)
{
    std::vector<uint8_t> buf = heap_bytes(text);
    const uint8_t* begin = buf.data();
    const uint8_t* cursor = begin;
    ScanOnce r{};
    r.state = briv_state_transition(&cursor, begin + buf.size(), r.tally.data());
    r.consumed = cursor - begin;
    return r;
}

// The state pass's scan loop, with its result tally: calls until the cursor
// stands on a 0x00 byte or at the end.
void scan_all(const uint8_t* begin, const uint8_t* end, Tally& results, Tally& transitions)
{
    const uint8_t* cursor = begin;
    while (cursor < end && *cursor != 0) {
        ++results[briv_state_transition(&cursor, end, transitions.data())];
    }
}

// The pass's fold of two tallies, interleaved: result 0, transition 0, result 1, ...
uint16_t fold(const Tally& results, const Tally& transitions, uint16_t crc)
{
    for (unsigned i = 0; i < 8; ++i) {
        crc = crcu32(results[i], crc);
        crc = crcu32(transitions[i], crc);
    }
    return crc;
}

std::vector<uint8_t> generated(uint32_t size, int16_t seed)
{
    std::vector<uint8_t> region(size, 0xA5);
    briv_init_state(size, seed, region.data());
    return region;
}

// ---------------------------------------------------------------------------
// Scanner

struct PatternCase {
    const char* const* table;
    int index;
    const char* text;
    int state;
    ptrdiff_t consumed;
    unsigned entries;
};

TEST(StateScanner, EachPatternFieldFollowedByComma)
{
    const PatternCase cases[] = {
        {intpat, 0, "5012", 4, 5, E(0)},
        {intpat, 1, "1234", 4, 5, E(0)},
        {intpat, 2, "-874", 4, 5, E(0) | E(2)},
        {intpat, 3, "+122", 4, 5, E(0) | E(2)},
        {floatpat, 0, "35.54400", 5, 9, E(0) | E(4)},
        {floatpat, 1, ".1234500", 5, 9, E(0)},
        {floatpat, 2, "-110.700", 5, 9, E(0) | E(2) | E(4)},
        {floatpat, 3, "+0.64400", 5, 9, E(0) | E(2) | E(4)},
        {scipat, 0, "5.500e+3", 7, 9, E(0) | E(3) | E(4) | E(5) | E(6)},
        {scipat, 1, "-.123e-2", 7, 9, E(0) | E(2) | E(3) | E(5) | E(6)},
        {scipat, 2, "-87e+832", 1, 4, E(0) | E(2) | E(4)},
        {scipat, 3, "+0.6e-12", 7, 9, E(0) | E(2) | E(3) | E(4) | E(5) | E(6)},
        {errpat, 0, "T0.3e-1F", 1, 1, E(0) | E(1)},
        {errpat, 1, "-T.T++Tq", 1, 2, E(0) | E(2)},
        {errpat, 2, "1T3.4e4z", 1, 2, E(0) | E(4)},
        {errpat, 3, "34.0e-T^", 1, 7, E(0) | E(3) | E(4) | E(5) | E(6)},
    };
    for (const PatternCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_STREQ(c.table[c.index], c.text);
        const ScanOnce r = scan_once(std::string(c.text) + ",");
        EXPECT_EQ(static_cast<int>(r.state), c.state);
        EXPECT_EQ(r.consumed, c.consumed);
        EXPECT_EQ(r.tally, tally_of_mask(c.entries));
    }
}

struct FieldCase {
    std::string text;
    int state;
    ptrdiff_t consumed;
    unsigned entries;
};

TEST(StateScanner, FieldsEndingAtCommaZeroOrInvalidCharacter)
{
    const FieldCase cases[] = {
        {",", 0, 1, 0},                  // empty field
        {"\0,"s, 0, 0, 0},               // 0x00 at the cursor: nothing moves
        {"-\0" "5,"s, 2, 1, E(0)},       // stops on the 0x00, never past it
        {"+,", 2, 2, E(0)},
        {".,", 5, 2, E(0)},
        {"+.,", 5, 3, E(0) | E(2)},
        {"123456789,", 4, 10, E(0)},     // digits in an integer count nothing
        {"5.5e,", 3, 5, E(0) | E(4) | E(5)},
        {"5.5e+,", 6, 6, E(0) | E(3) | E(4) | E(5)},
        {"5.5e3,", 1, 5, E(0) | E(3) | E(4) | E(5)},   // exponent needs its sign
        {"1e+5,", 1, 2, E(0) | E(4)},                  // exponent needs a point
        {"1.5E-77,", 7, 8, E(0) | E(3) | E(4) | E(5) | E(6)},
        {"1.5E-7x,", 1, 7, E(0) | E(1) | E(3) | E(4) | E(5) | E(6)},
        {"0.3e-1F,", 1, 7, E(0) | E(1) | E(3) | E(4) | E(5) | E(6)},
        {"1.2.3,", 1, 4, E(0) | E(4) | E(5)},
        {"e,", 1, 1, E(0) | E(1)},
        {"E,", 1, 1, E(0) | E(1)},
        {"\x80,", 1, 1, E(0) | E(1)},
        {"\xff,", 1, 1, E(0) | E(1)},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        const ScanOnce r = scan_once(c.text);
        EXPECT_EQ(static_cast<int>(r.state), c.state);
        EXPECT_EQ(r.consumed, c.consumed);
        EXPECT_EQ(r.tally, tally_of_mask(c.entries));
    }
}

// Every cell of the transition table, for every byte value of each class: a
// prefix brings the scanner into the row's state, one byte follows, then a comma.
TEST(StateScanner, EveryTransitionForEveryByteValue)
{
    enum { DIGIT, SIGN, POINT, EXP, OTHER };
    auto class_of = [](unsigned b) {
        if (b >= '0' && b <= '9') return DIGIT;
        if (b == '+' || b == '-') return SIGN;
        if (b == '.') return POINT;
        if (b == 'e' || b == 'E') return EXP;
        return OTHER;
    };
    struct Cell {
        int next;
        unsigned entries;
    };
    struct Row {
        int state;
        const char* prefix;
        unsigned prefix_entries;
        Cell cells[5];   // digit, sign, point, exponent mark, other
    };
    const Row rows[] = {
        {0, "", 0, {{4, E(0)}, {2, E(0)}, {5, E(0)}, {1, E(0) | E(1)}, {1, E(0) | E(1)}}},
        {2, "-", E(0), {{4, E(2)}, {1, E(2)}, {5, E(2)}, {1, E(2)}, {1, E(2)}}},
        {4, "7", E(0), {{4, 0}, {1, E(4)}, {5, E(4)}, {1, E(4)}, {1, E(4)}}},
        {5, ".", E(0), {{5, 0}, {1, E(5)}, {1, E(5)}, {3, E(5)}, {1, E(5)}}},
        {3, ".5e", E(0) | E(5), {{1, E(3)}, {6, E(3)}, {1, E(3)}, {1, E(3)}, {1, E(3)}}},
        {6, ".5e-", E(0) | E(3) | E(5),
         {{7, E(6)}, {1, E(6)}, {1, E(6)}, {1, E(6)}, {1, E(6)}}},
        {7, ".5e-1", E(0) | E(3) | E(5) | E(6),
         {{7, 0}, {1, E(1)}, {1, E(1)}, {1, E(1)}, {1, E(1)}}},
    };
    for (const Row& row : rows) {
        const std::string prefix = row.prefix;
        for (unsigned b = 1; b <= 0xFF; ++b) {
            if (b == ',') {
                continue;
            }
            const Cell cell = row.cells[class_of(b)];
            const ScanOnce r = scan_once(prefix + static_cast<char>(b) + ",");
            Tally want = tally_of_mask(row.prefix_entries);
            const Tally step = tally_of_mask(cell.entries);
            for (unsigned i = 0; i < 8; ++i) {
                want[i] += step[i];
            }
            const ptrdiff_t consumed = static_cast<ptrdiff_t>(prefix.size()) + (cell.next == 1 ? 1 : 2);
            EXPECT_EQ(static_cast<int>(r.state), cell.next) << "state " << row.state << " byte " << b;
            EXPECT_EQ(r.consumed, consumed) << "state " << row.state << " byte " << b;
            EXPECT_EQ(r.tally, want) << "state " << row.state << " byte " << b;
        }
    }
}

TEST(StateScanner, CountersAccumulateAndWrap)
{
    Tally t = {0xFFFFFFFFu, 5, 7, 0, 0, 0, 0, 0xFFFFFFFFu};
    std::vector<uint8_t> buf = heap_bytes("-874,");
    const uint8_t* cursor = buf.data();
    EXPECT_EQ(briv_state_transition(&cursor, buf.data() + buf.size(), t.data()), SCAN_INTEGER);
    const Tally want = {0, 5, 8, 0, 0, 0, 0, 0xFFFFFFFFu};
    EXPECT_EQ(t, want);
}

// The end of the region reads as a 0x00 byte: the scan stops there in the
// state reached so far, without reading the byte at `end`.
TEST(StateScanner, RegionEndActsAsZeroByte)
{
    const FieldCase cases[] = {
        {"12", 4, 2, E(0)},
        {"1.5e+", 6, 5, E(0) | E(3) | E(4) | E(5)},
        {"-", 2, 1, E(0)},
        {"", 0, 0, 0},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.text);
        const ScanOnce r = scan_once(c.text);
        EXPECT_EQ(static_cast<int>(r.state), c.state);
        EXPECT_EQ(r.consumed, c.consumed);
        EXPECT_EQ(r.tally, tally_of_mask(c.entries));
    }

    // A call with the cursor already at the end moves and counts nothing.
    std::vector<uint8_t> buf = heap_bytes("9");
    const uint8_t* end = buf.data() + buf.size();
    const uint8_t* cursor = end;
    Tally t{};
    EXPECT_EQ(briv_state_transition(&cursor, end, t.data()), SCAN_START);
    EXPECT_EQ(cursor, end);
    EXPECT_EQ(t, Tally{});
}

// ---------------------------------------------------------------------------
// Generator

struct TextCase {
    int16_t seed;
    uint32_t size;
    std::string text;   // the fields with their commas
};

TEST(StateGenerator, FieldsThenZeroTail)
{
    const std::string seed0_80 =
        "5012,5012,35.54400,35.54400,5.500e+3,5.500e+3,T0.3e-1F,1234,1234,1234,";
    const TextCase cases[] = {
        {0, 0, ""},                            // nothing written at all
        {0, 6, ""},                            // a 4-character field needs 7 bytes
        {0, 7, "5012,"},
        {0, 11, "5012,"},                      // one byte short for the second field
        {0, 12, "5012,5012,"},
        {0, 21, "5012,5012,35.54400,"},
        {2, 10, ""},                           // an 8-character field needs 11 bytes
        {2, 11, "35.54400,"},
        {0, 79, seed0_80},                     // the eleventh field needs 81 bytes
        {0, 80, seed0_80},
        {0, 81, seed0_80 + ".1234500,"},
        {0x3415, 80,
         "-87e+832,1T3.4e4z,+122,+122,+122,+0.64400,+0.64400,+0.6e-12,+0.6e-12,34.0e-T^,"},
        {8, 80, "1234,1234,.1234500,.1234500,-.123e-2,-.123e-2,-T.T++Tq,-874,-874,-874,"},
        {32, 21, "5012,5012,35.54400,"},       // only the seed's low five bits count
        {-1, 7, "5012,"},                      // first choice from running seed 0
        {-2, 26, "34.0e-T^,5012,5012,5012,"},  // running seed wraps 0xFFFF -> 0
    };
    constexpr uint32_t guard = 16;
    for (const TextCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "seed " << c.seed << " size " << c.size);
        std::vector<uint8_t> buf(guard + c.size + guard, 0xA5);
        briv_init_state(c.size, c.seed, buf.data() + guard);
        const std::string want = c.text + std::string(c.size - c.text.size(), '\0');
        EXPECT_EQ(as_text(buf.data() + guard, c.size), want);
        EXPECT_EQ(as_text(buf.data(), guard), std::string(guard, '\xA5'));
        EXPECT_EQ(as_text(buf.data() + guard + c.size, guard), std::string(guard, '\xA5'));
    }
}

TEST(StateGenerator, RegionsTooSmallForAnyField)
{
    // Seeds whose first field is an integer (0), a fraction (2), an exponent
    // field (4) and an invalid field (6).
    for (int16_t seed : {0, 2, 4, 6}) {
        const uint32_t largest = seed == 0 ? 6 : 10;
        for (uint32_t size = 1; size <= largest; ++size) {
            EXPECT_EQ(generated(size, seed), std::vector<uint8_t>(size, 0))
                << "seed " << seed << " size " << size;
        }
    }
}

TEST(StateGenerator, StandardRegionSizes)
{
    struct Case {
        int16_t seed;
        uint32_t size;
        uint32_t fields;
        uint32_t chars;
    };
    const Case cases[] = {
        {0, 666, 88, 660},    {0x3415, 666, 88, 660}, {8, 666, 88, 660},
        {0, 2000, 266, 1990}, {0x3415, 2000, 266, 1998}, {8, 400, 53, 397},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "seed " << c.seed << " size " << c.size);
        const std::vector<uint8_t> region = generated(c.size, c.seed);
        uint32_t commas = 0;
        uint32_t first_zero = c.size;
        for (uint32_t i = 0; i < c.size; ++i) {
            if (region[i] == 0 && first_zero == c.size) {
                first_zero = i;
            }
            commas += region[i] == ',';
        }
        EXPECT_EQ(first_zero, c.chars);
        EXPECT_EQ(commas, c.fields);
        EXPECT_EQ(region[c.chars - 1], ',');
        EXPECT_EQ(std::vector<uint8_t>(region.begin() + c.chars, region.end()),
                  std::vector<uint8_t>(c.size - c.chars, 0));
    }
}

// ---------------------------------------------------------------------------
// State pass

TEST(StatePass, StandardRunsGiveKnownResultsAndKeepTheText)
{
    struct Case {
        int16_t gen_seed;
        uint32_t size;
        int16_t seed1;
        int16_t seed2;
        int16_t step;
        uint16_t crc;
        uint16_t want;
    };
    const Case cases[] = {
        {0, 666, 0, 0, 34, 0, 0xE10B},
        {0x3415, 666, 0x3415, 0x3415, 34, 0, 0x1433},
        {8, 400, 8, 8, 34, 0, 0x5ABD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "seed " << c.gen_seed << " size " << c.size);
        std::vector<uint8_t> region = generated(c.size, c.gen_seed);
        const std::vector<uint8_t> before = region;
        EXPECT_EQ(briv_bench_state(c.size, region.data(), c.seed1, c.seed2, c.step, c.crc), c.want);
        EXPECT_EQ(region, before);
        // The next pass sees the same text, so it gives the same result.
        EXPECT_EQ(briv_bench_state(c.size, region.data(), c.seed1, c.seed2, c.step, c.crc), c.want);
    }
}

TEST(StatePass, OneScanOfTheDefaultText)
{
    const std::vector<uint8_t> region = generated(666, 0);
    Tally results{};
    Tally transitions{};
    scan_all(region.data(), region.data() + region.size(), results, transitions);
    EXPECT_EQ(results, (Tally{11, 40, 0, 0, 39, 22, 0, 16}));
    EXPECT_EQ(transitions, (Tally{117, 17, 54, 24, 43, 27, 21, 0}));
}

TEST(StatePass, ScannerCallsOnThe80ByteText)
{
    const std::vector<uint8_t> region = generated(80, 0);
    const uint8_t* end = region.data() + region.size();
    const uint8_t* cursor = region.data();
    Tally t{};
    std::vector<int> returns;
    while (*cursor != 0 && returns.size() < 20) {
        returns.push_back(briv_state_transition(&cursor, end, t.data()));
    }
    EXPECT_EQ(returns, (std::vector<int>{4, 4, 5, 5, 7, 7, 1, 1, 0, 4, 4, 4}));
    EXPECT_EQ(cursor - region.data(), 70);
}

TEST(StatePass, NoTextFoldsSixteenZeroWords)
{
    std::vector<uint8_t> zeros(8, 0);
    EXPECT_EQ(briv_bench_state(8, zeros.data(), 0, 0, 34, 0x1234), 0x139F);
    EXPECT_EQ(zeros, std::vector<uint8_t>(8, 0));

    // An empty region: nothing read, nothing written.
    uint8_t guard = 0x5A;
    EXPECT_EQ(briv_bench_state(0, &guard, 0x15, 0x15, 34, 0x1234), 0x139F);
    EXPECT_EQ(guard, 0x5A);
}

// Passes traced by hand: the region afterwards and both tallies summed over the
// two scans (the result is their fold from `crc`). Every region is a heap copy
// of exactly its bytes.
TEST(StatePass, CorruptRescanRestore)
{
    struct Case {
        const char* what;
        std::string region;
        int16_t seed1;
        int16_t seed2;
        int16_t step;
        std::string after;
        Tally results;
        Tally transitions;
    };
    const std::string text = "12,9,34,\0\0\0"s;
    // Corrupted with 0x15 at 0, 3, 6 and 9 the text reads "$2,,,3!," and the
    // second scan returns 1, 4, 0, 0, 1, 0.
    const Tally corrupt_results = {3, 2, 0, 0, 4, 0, 0, 0};
    const Tally corrupt_transitions = {6, 1, 0, 0, 1, 0, 0, 0};
    const Case cases[] = {
        {"a byte XOR-ed into a comma stays one", text, 0x15, 0x15, 3, "12,,,34,\0\0\0"s,
         corrupt_results, corrupt_transitions},
        {"only the seeds' low bytes count", text, 0x7F15, static_cast<int16_t>(-235), 3,
         "12,,,34,\0\0\0"s, corrupt_results, corrupt_transitions},
        {"restored with the second seed", text, 0x15, 0, 3, "$2,,,3!,\0\x15\0"s,
         corrupt_results, corrupt_transitions},
        {"a step past the end visits position 0 only", text, 0x15, 0, 100,
         "$2,9,34,\0\0\0"s, {0, 1, 0, 0, 6, 0, 0, 0}, {7, 1, 0, 0, 0, 0, 0, 0}},
        {"step 0 skips both passes", text, 0x15, 0, 0, text, {0, 0, 0, 0, 6, 0, 0, 0},
         {6, 0, 0, 0, 0, 0, 0, 0}},
        {"a negative step skips both passes", text, 0x15, 0, -34, text,
         {0, 0, 0, 0, 6, 0, 0, 0}, {6, 0, 0, 0, 0, 0, 0, 0}},
        {"zero region: the second scan makes one call", "\0\0\0\0"s, 0x31, 0x31, 2,
         "\0\0\0\0"s, {0, 0, 0, 0, 1, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"the tail byte XOR-ed away: the second scan runs to the end", "1,\0"s, 1, 1, 1,
         "1,\0"s, {0, 1, 0, 0, 2, 0, 0, 0}, {3, 1, 0, 0, 0, 0, 0, 0}},
        {"no 0x00 byte at all", "1,2", 0, 0, 34, "1,2", {0, 0, 0, 0, 4, 0, 0, 0},
         {4, 0, 0, 0, 0, 0, 0, 0}},
        {"no 0x00 byte, the scan ends inside an exponent", "1.5e+", 0, 0, 2, "1.5e+",
         {0, 0, 0, 0, 0, 0, 2, 0}, {2, 0, 0, 2, 2, 2, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> region = heap_bytes(c.region);
        const uint32_t size = static_cast<uint32_t>(region.size());
        const uint16_t want = fold(c.results, c.transitions, 0xBEEF);
        EXPECT_EQ(briv_bench_state(size, region.data(), c.seed1, c.seed2, c.step, 0xBEEF), want);
        EXPECT_EQ(as_text(region.data(), region.size()), c.after);
    }
}

} // namespace
