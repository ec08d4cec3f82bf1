// CRC-16 accumulators, number parsing, parameters and run kinds, port layer.
#include <gtest/gtest.h>

#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include "brivalex.h"
#include "briv_kernels.h"
#include "briv_clock.h"
#include "briv_portme.h"
#include "briv_test_support.h"

namespace {

// Checks the arithmetic and parsing that the benchmark's results rest on, mostly as tables of
// inputs with expected outputs. The checksum tests fix values for 8, 16 and 32 bit inputs, and the
// parameter tests carry argument texts through parsing and defaults to a seed checksum, which then
// selects a run kind. The port tests cover tick conversion, the order init, timing, allocation and
// fini, and the texts that identify the build. Cases share no state of their own beyond what the
// tested library keeps.
uint16_t crc_of_text(const char* text, uint16_t crc)
{
    for (const char* p = text; *p != '\0'; ++p) {
        crc = crcu8(static_cast<uint8_t>(*p), crc);
    }
    return crc;
}

TEST(Crc, KnownValues)
{
    // This is the published check value of the reflected CRC-16 with a zero start, so it pins the
    // algorithm itself; the other values guard widths and byte order.
    EXPECT_EQ(crc_of_text("123456789", 0), 0xbb3d);
    EXPECT_EQ(crcu8(0x31, 0), 0xd4c1);
    EXPECT_EQ(crcu8(0xff, 0), 0x4040);
    EXPECT_EQ(crcu8(0, 0xffff), 0x40bf);
    EXPECT_EQ(crcu16(0x1234, 0), 0xcd96);
    EXPECT_EQ(crcu16(0x3412, 0), 0x770d);  // the low byte goes first
    EXPECT_EQ(crcu16(0, 0), 0);
    // Data is xored into the register, so 0 with start 0xffff and 0xffff with start 0 give the
    // same 0xb001. The signed -1 has the same 16 bits and must match too.
    EXPECT_EQ(crcu16(0, 0xffff), 0xb001);
    EXPECT_EQ(crc16(-1, 0), 0xb001);
    EXPECT_EQ(crcu16(0xffff, 0), 0xb001);
    EXPECT_EQ(crc16(-2, 0x1234), 0xed96);
    EXPECT_EQ(crcu32(0x12345678, 0), 0x7d6e);
    // Nesting shows the order inside crcu32: the low half 0x5678 is folded first, and its result
    // seeds the high half 0x1234.
    EXPECT_EQ(crc16(0x1234, crc16(0x5678, 0)), 0x7d6e);
}

TEST(Crc, MultiByteFoldsLowByteFirst)
{
    const uint32_t values[] = {0, 1, 0x80, 0xff00, 0x12345678, 0x80000000u, 0xffffffffu, 0xdeadbeefu};
    const uint16_t starts[] = {0, 0xffff, 0x1234};
    for (uint32_t v : values) {
        for (uint16_t c : starts) {
            uint16_t bytewise = c;
            for (int b = 0; b < 4; ++b) {
                // The cast keeps the lowest 8 bits after the shift, so 0x12345678 is fed as 0x78,
                // 0x56, 0x34, 0x12.
                bytewise = crcu8(static_cast<uint8_t>(v >> (8 * b)), bytewise);
            }
            EXPECT_EQ(crcu32(v, c), bytewise) << std::hex << v << " " << c;
            uint16_t low = crcu8(static_cast<uint8_t>(v), c);
            low = crcu8(static_cast<uint8_t>(v >> 8), low);
            EXPECT_EQ(crcu16(static_cast<uint16_t>(v), c), low);
            EXPECT_EQ(crc16(static_cast<int16_t>(static_cast<uint16_t>(v)), c),
                      crcu16(static_cast<uint16_t>(v), c));
        }
    }
}

TEST(Crc, DefaultSeedChain)
{
    EXPECT_EQ(crc16(0, 0), 0);
    EXPECT_EQ(crc16(0x66, 0), 0xa02b);
    // 666 is the default 2000 bytes divided by three kernels. The result 0xe9f5 is the seed
    // checksum that the default rows of the Params table expect.
    EXPECT_EQ(crc16(666, 0xa02b), 0xe9f5);
}

TEST(Parseval, Table)
{
    struct Case {
        const char* text;
        int32_t value;
    };
    // Parsing stops at the first character that doesn't fit: hex digits and the x prefix must be
    // lower case, so "0x1F" gives 1 and "0X10" gives 0. Only an upper case K or M scales, and only
    // once, so "7KM" is 7 * 1024 = 7168. Results wrap to 32 bits: 2048M is 2^31 and becomes
    // INT32_MIN, 4096M becomes 0. The last literal is split because the 5 would otherwise join the
    // hex escape.
    const Case cases[] = {
        {"123", 123},
        {"-123", -123},
        {"0123", 123},
        {"0x1f", 31},
        {"0x1F", 1},
        {"0X10", 0},
        {"-0x10", -16},
        {"2K", 2048},
        {"0x2K", 2048},
        {"5KB", 5120},
        {"10k", 10},
        {"3M", 3145728},
        {"-1K", -1024},
        {"2048M", INT32_MIN},
        {"4096M", 0},
        {"4294967296", 0},
        {"2147483648", INT32_MIN},
        {"4294967295", -1},
        {"-2147483648", INT32_MIN},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"--5", 0},
        {"+5", 0},
        {"0x", 0},
        {"0xK", 0},
        {"7KM", 7168},
        {"\xff" "5", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseval(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(Parseval, GetSeedArgsReadsOnlyPresentPositions)
{
    char prog[] = "brivalex";
    char a1[] = "7";
    char a2[] = "0x10";
    char* argv[] = {prog, a1, a2, nullptr};
    EXPECT_EQ(get_seed_args(1, 3, argv), 7);
    EXPECT_EQ(get_seed_args(2, 3, argv), 16);
    // Index 3 holds the terminating null pointer, so the count has to be tested before the
    // argument is touched.
    EXPECT_EQ(get_seed_args(3, 3, argv), 0);
    // argv[2] does hold a text here, but a count of 2 puts it out of range.
    EXPECT_EQ(get_seed_args(2, 2, argv), 0);
}

TEST(Params, DefaultsAndRunKinds)
{
    struct Case {
        std::vector<std::string> args;
        int16_t seed1, seed2, seed3;
        uint32_t work_area;
        uint32_t mask;
        uint16_t seedcrc;  // 0 where only the run kind is checked
        int run_kind;
    };
    // Seeds and size keep their low 16 bits before defaults apply: 65537 acts as 1, and size 65536
    // becomes 0 and so 2000. Seeds 0,0,0 turn into 0,0,0x66 and 1,0,0 into 0x3415,0x3415,0x66,
    // while 1,0,0x66 stays as given and matches no known run, hence -1. A zero mask becomes 7.
    const Case cases[] = {
        {{}, 0, 0, 0x66, 2000, 7, 0xe9f5, 3},
        {{"1"}, 0x3415, 0x3415, 0x66, 2000, 7, 0x18f2, 4},
        {{"65537", "0", "0"}, 0x3415, 0x3415, 0x66, 2000, 7, 0x18f2, 4},
        {{"1", "0", "0x66"}, 1, 0, 0x66, 2000, 7, 0x2534, -1},
        {{"0", "0", "102", "0", "0", "0", "6000"}, 0, 0, 0x66, 6000, 7, 0x8a02, 0},
        {{"1", "0", "0", "0", "0", "0", "6000"}, 0x3415, 0x3415, 0x66, 6000, 7, 0x7b05, 1},
        {{"8", "8", "8", "0", "7", "0", "1200"}, 8, 8, 8, 1200, 7, 0x4eaf, 2},
        {{"0", "0", "0", "0", "0", "0", "65536"}, 0, 0, 0x66, 2000, 7, 0xe9f5, 3},
        // Position 6 is never read.
        {{"0", "0", "0", "0", "0", "1200"}, 0, 0, 0x66, 2000, 7, 0xe9f5, 3},
        {{"0", "0", "0", "0", "15"}, 0, 0, 0x66, 2000, 15, 0xe9f5, 3},
        {{"65536", "0", "0x10066"}, 0, 0, 0x66, 2000, 7, 0xe9f5, 3},
        {{"-1", "-1", "-1"}, -1, -1, -1, 2000, 7, 0, -1},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const std::string& a : c.args) {
            name += a + " ";
        }
        // Adds the arguments to failure messages, since the loop's checks alone would not tell
        // which row failed.
        SCOPED_TRACE(name);
        run_context ctx = read_args(c.args);
        EXPECT_EQ(ctx.seed1, c.seed1);
        EXPECT_EQ(ctx.seed2, c.seed2);
        EXPECT_EQ(ctx.seed3, c.seed3);
        EXPECT_EQ(ctx.size, c.work_area);
        EXPECT_EQ(ctx.kernel_mask, c.mask);
        EXPECT_EQ(ctx.iterations, 0u);
        // Must follow the size check above, which expects the undivided value. The division
        // truncates: 2000 gives 666, 6000 gives 2000, 1200 gives 400.
        ctx.size /= 3;  // the per-kernel size with all three kernels
        const uint16_t seedcrc = briv_seedcrc(&ctx);
        if (c.seedcrc != 0) {
            EXPECT_EQ(seedcrc, c.seedcrc);
        }
        EXPECT_EQ(briv_run_kind(seedcrc), c.run_kind);
    }
}

TEST(Params, IterationsMaskAndSizeTakeTheirWidths)
{
    // Iterations keep all 32 bits, so a value with the top bit set survives the signed parser.
    run_context ctx = read_args({"0", "0", "0", "0x80000001", "5", "0", "-1"});
    EXPECT_EQ(ctx.iterations, 0x80000001u);
    EXPECT_EQ(ctx.kernel_mask, 5u);
    EXPECT_EQ(ctx.size, 0xffffffffu);  // low 16 bits widened with their sign

    ctx = read_args({"0", "0", "0", "3", "0", "0", "32768"});
    EXPECT_EQ(ctx.iterations, 3u);
    // 32768 is 0x8000, negative as a 16 bit number, and widens to 0xffff8000.
    EXPECT_EQ(ctx.size, 4294934528u);

    ctx = read_args({"0", "0", "0", "0", "0", "0", "0x17fff"});
    // Bit 16 is cut off, leaving 0x7fff, which is positive and widens unchanged.
    EXPECT_EQ(ctx.size, 32767u);
}

TEST(Port, TicksFromTimestamps)
{
    struct Case {
        port_time start, stop;
        briv_ticks ticks;
    };
    // Ticks are milliseconds. The first row fits seconds and nanoseconds being converted
    // separately: 2 * 1000 plus -1 / 1000000, which truncates to 0, gives 2000 although slightly
    // less time passed. The second gives 1000 - 999 = 1 for only 1100 ns.
    const Case cases[] = {
        {{10, 500000000}, {12, 499999999}, 2000},
        {{4, 999999000}, {5, 100}, 1},
        {{0, 0}, {0, 999999}, 0},
        {{0, 0}, {0, 1000000}, 1},
        {{5, 0}, {4, 999000000}, -1},
        {{100, 0}, {90, 0}, -10000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ticks_between(c.start, c.stop), c.ticks)
            << c.start.sec << "." << c.start.nsec << " -> " << c.stop.sec << "." << c.stop.nsec;
    }
}

TEST(Port, SecondsAndNames)
{
    EXPECT_DOUBLE_EQ(time_in_secs(1500), 1.5);
    EXPECT_DOUBLE_EQ(time_in_secs(0), 0.0);
    EXPECT_DOUBLE_EQ(time_in_secs(-5), -0.005);
    EXPECT_STREQ(mem_name[0], "Static");
    EXPECT_STREQ(mem_name[1], "Heap");
    EXPECT_STREQ(mem_name[2], "Stack");
    EXPECT_EQ(default_num_contexts, static_cast<uint32_t>(BRIV_TEST_EXPECTED_CONTEXTS));  // BRIVALEX_CONTEXTS
}

TEST(Port, ClockAndHooks)
{
    port_state port = {};
    int argc = 0;
    portable_init(&port, &argc, nullptr);
    EXPECT_EQ(port.port_id, 1);
    start_time();
    stop_time();
    const briv_ticks t = get_time();
    EXPECT_GE(t, 0);
    // An empty interval must stay below 1000 ticks, one second, which leaves room for a busy
    // machine.
    EXPECT_LT(t, 1000);
    void* block = portable_malloc(666);
    // Stops the test on a null block, as the memset below would write through it.
    ASSERT_NE(block, nullptr);
    memset(block, 0xa5, 666);
    portable_free(block);
    portable_fini(&port);
    EXPECT_EQ(port.port_id, 0);
}

// The words of a text, split at blanks.
std::vector<std::string> words_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    // Extraction skips runs of blanks, so no empty words appear and an empty text gives an empty
    // list.
    for (std::string w; in >> w;) {
        out.push_back(w);
    }
    return out;
}

// The texts name the compiler and the flags the build system used, as CMake
// found them, not what the code can tell about itself. The flags text begins
// with the code-generation words of the build's CMAKE_CXX_FLAGS and of its
// configuration's flags, in their order (a native word followed by what it
// stands for); warning, define, include and language-standard words are not
// in it.
TEST(Port, BuildIdentificationNamesTheRealCompiler)
{
    EXPECT_STREQ(briv_compiler_version, BRIV_TEST_EXPECTED_COMPILER);

    std::vector<std::string> expected;
    for (const std::string& w : words_of(BRIV_TEST_BUILD_FLAGS)) {
        // rfind with position 0 can match only at the start, which makes it a prefix test.
        const bool dropped = w.rfind("-W", 0) == 0 || w.rfind("-D", 0) == 0 || w.rfind("-I", 0) == 0 ||
                             w.rfind("-std=", 0) == 0 || w == "-w" || w == "-pedantic";
        if (!dropped) {
            expected.push_back(w);
        }
    }
    const std::vector<std::string> got = words_of(briv_compiler_flags);
    // Has to be fatal because the loop indexes got by expected's length. Further words in got are
    // allowed and not compared.
    ASSERT_GE(got.size(), expected.size()) << briv_compiler_flags;
    for (size_t i = 0; i < expected.size(); ++i) {
        // The bracket must follow the word directly, so -march=native accepts -march=native(...)
        // but a longer flag with the same beginning fails. Words are compared by position, so the
        // bracketed part must contain no blank.
        const bool same = got[i] == expected[i] || got[i].rfind(expected[i] + "(", 0) == 0;
        EXPECT_TRUE(same) << "word " << i << " of '" << briv_compiler_flags << "': expected " << expected[i];
    }
    EXPECT_STREQ(briv_memory_location,
                 "Linux port: code and data in main memory, the work area on the heap\n"
                 "\t\t\t(aligned_alloc of the C library, one block per context)");
}

}  // namespace
