// A whole run without the clock: setup, batches of the standard sets, the
// calibration arithmetic, validation, the report and the verdict.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "brivalex.h"
#include "briv_portme.h"
#include "briv_test_args.h"

namespace {

// A context set up from an argument list as the program does it; the work
// area is released at the end of the scope.
struct SetUpRun {
    run_context ctx = {};
    setup_result setup = SETUP_OK;

    explicit SetUpRun(const std::vector<std::string>& args) : ctx(read_args(args)), setup(briv_setup(&ctx)) {}
    ~SetUpRun()
    {
        if (setup == SETUP_OK) {
            portable_free(ctx.blocks[0]);
        }
    }
    SetUpRun(const SetUpRun&) = delete;
    SetUpRun& operator=(const SetUpRun&) = delete;

    void batch(uint32_t iterations)
    {
        ctx.iterations = iterations;
        iterate(&ctx);
    }
};

struct StandardSet {
    std::vector<std::string> args;
    int run_kind;
    uint32_t region;
};

const StandardSet standard_sets[] = {
    {{"0", "0", "102", "0", "0", "0", "6000"}, 0, 2000},
    {{"1", "0", "0", "0", "0", "0", "6000"}, 1, 2000},
    {{"8", "8", "8", "0", "0", "0", "1200"}, 2, 400},
    {{}, 3, 666},
    {{"1"}, 4, 666},
};

TEST(Setup, DefaultWorkAreaAndRegions)
{
    SetUpRun r({});
    ASSERT_EQ(r.setup, SETUP_OK);
    EXPECT_EQ(r.ctx.size, 666u);
    EXPECT_EQ(r.ctx.errors, 0);
    EXPECT_EQ(r.ctx.blocks[1], r.ctx.blocks[0]);
    EXPECT_EQ(r.ctx.blocks[2], r.ctx.blocks[0] + 666);
    EXPECT_EQ(r.ctx.blocks[3], r.ctx.blocks[0] + 1332);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(r.ctx.list_root), r.ctx.blocks[1]);
    EXPECT_EQ(r.ctx.matrix.N, 9u);
    // The matrices lie inside the matrix region.
    EXPECT_GE(reinterpret_cast<uint8_t*>(r.ctx.matrix.A), r.ctx.blocks[2]);
    EXPECT_LE(reinterpret_cast<uint8_t*>(r.ctx.matrix.C + 81), r.ctx.blocks[3]);
    EXPECT_EQ(briv_seedcrc(&r.ctx), 0xe9f5);
}

TEST(Setup, MaskWithHigherBitsActsAsSeven)
{
    SetUpRun r({"0", "0", "0", "0", "15"});
    ASSERT_EQ(r.setup, SETUP_OK);
    EXPECT_EQ(r.ctx.size, 666u);
    EXPECT_EQ(r.ctx.blocks[3], r.ctx.blocks[0] + 1332);
    r.batch(1);
    EXPECT_EQ(r.ctx.crclist, 0xe714);
}

TEST(Setup, MatrixSeedSignExtendsSeed1)
{
    // The same matrices come out of seeds (-1, 5) as of (-1, -1): a negative
    // seed1 fills the high half with ones.
    SetUpRun a({"-1", "5", "1"});
    SetUpRun b({"-1", "-1", "1"});
    SetUpRun c({"5", "-1", "1"});
    ASSERT_EQ(a.setup, SETUP_OK);
    ASSERT_EQ(b.setup, SETUP_OK);
    ASSERT_EQ(c.setup, SETUP_OK);
    const uint32_t n = a.ctx.matrix.N * a.ctx.matrix.N;
    bool same_ab = true;
    bool same_ac = true;
    for (uint32_t i = 0; i < n; ++i) {
        same_ab = same_ab && a.ctx.matrix.A[i] == b.ctx.matrix.A[i] && a.ctx.matrix.B[i] == b.ctx.matrix.B[i];
        same_ac = same_ac && a.ctx.matrix.A[i] == c.ctx.matrix.A[i] && a.ctx.matrix.B[i] == c.ctx.matrix.B[i];
    }
    EXPECT_TRUE(same_ab);
    EXPECT_FALSE(same_ac);
}

TEST(Setup, Refusals)
{
    struct Case {
        std::vector<std::string> args;
        setup_result why;
        const char* message;
    };
    const Case cases[] = {
        {{"0", "0", "0", "0", "5"}, SETUP_BAD_MASK,
         "brivalex: kernel mask 5 does not select all three kernels (use 0 or 7)"},
        {{"0", "0", "0", "0", "8"}, SETUP_BAD_MASK,
         "brivalex: kernel mask 8 does not select all three kernels (use 0 or 7)"},
        {{"0", "0", "0", "0", "0", "0", "359"}, SETUP_TOO_SMALL,
         "brivalex: work area of 359 bytes is too small (use a size of at least 360)"},
        {{"0", "0", "0", "0", "0", "0", "1"}, SETUP_TOO_SMALL,
         "brivalex: work area of 1 bytes is too small (use a size of at least 360)"},
        {{"0", "0", "0", "0", "0", "0", "32768"}, SETUP_TOO_LARGE,
         "brivalex: work area of 4294934528 bytes is too large (use a size of at most 32767)"},
        {{"0", "0", "0", "0", "0", "0", "-1"}, SETUP_TOO_LARGE,
         "brivalex: work area of 4294967295 bytes is too large (use a size of at most 32767)"},
    };
    for (const Case& c : cases) {
        SetUpRun r(c.args);
        EXPECT_EQ(r.setup, c.why) << c.message;
        char buf[160];
        briv_refusal_message(r.setup, &r.ctx, buf, sizeof buf);
        EXPECT_STREQ(buf, c.message);
    }
    run_context ctx = {};
    ctx.size = 30000;
    char buf[160];
    briv_refusal_message(SETUP_NO_MEMORY, &ctx, buf, sizeof buf);
    EXPECT_STREQ(buf, "brivalex: cannot allocate a work area of 30000 bytes (free memory or use a smaller size)");

    for (const char* size : {"360", "32767"}) {
        SetUpRun ok({"0", "0", "0", "0", "0", "0", size});
        EXPECT_EQ(ok.setup, SETUP_OK) << size;
    }
}

TEST(Batch, StandardSetsMatchTheKnownChecksums)
{
    for (const StandardSet& s : standard_sets) {
        SCOPED_TRACE(testing::Message() << "run kind " << s.run_kind);
        SetUpRun r(s.args);
        ASSERT_EQ(r.setup, SETUP_OK);
        EXPECT_EQ(r.ctx.size, s.region);
        EXPECT_EQ(briv_run_kind(briv_seedcrc(&r.ctx)), s.run_kind);
        for (uint32_t iterations : {1u, 2u}) {
            r.batch(iterations);
            EXPECT_EQ(r.ctx.crclist, list_known_crc[s.run_kind]);
            EXPECT_EQ(r.ctx.crcmatrix, matrix_known_crc[s.run_kind]);
            EXPECT_EQ(r.ctx.crcstate, state_known_crc[s.run_kind]);
        }
    }
}

TEST(Batch, FinalChecksumFollowsTheIterationCount)
{
    struct Case {
        std::vector<std::string> args;
        uint32_t iterations;
        uint16_t crcfinal;
    };
    const Case cases[] = {
        {{}, 1, 0xe714},
        {{}, 3, 0x2e87},
        {{}, 10, 0xfcaf},
        {{"1"}, 10, 0xc64e},
        {{"8", "8", "8", "0", "0", "0", "1200"}, 10, 0xde7c},
    };
    for (const Case& c : cases) {
        SetUpRun r(c.args);
        ASSERT_EQ(r.setup, SETUP_OK);
        r.batch(c.iterations);
        EXPECT_EQ(r.ctx.crc, c.crcfinal) << c.iterations << " iterations";
    }
}

TEST(Batch, LaterBatchesRepeatTheFirst)
{
    SetUpRun r({});
    ASSERT_EQ(r.setup, SETUP_OK);
    r.batch(10);
    EXPECT_EQ(r.ctx.crc, 0xfcaf);
    r.batch(1);
    EXPECT_EQ(r.ctx.crc, 0xe714);
    EXPECT_EQ(r.ctx.crclist, 0xe714);
    EXPECT_EQ(r.ctx.crcmatrix, 0x1fd7);
    EXPECT_EQ(r.ctx.crcstate, 0x8e3a);
    r.batch(0);
    EXPECT_EQ(r.ctx.crc, 0);
    EXPECT_EQ(r.ctx.crclist, 0);
}

std::vector<std::pair<int16_t, int16_t>> list_contents(const list_node* node)
{
    std::vector<std::pair<int16_t, int16_t>> out;
    for (; node != nullptr; node = node->next) {
        out.emplace_back(node->item->data, node->item->idx);
    }
    return out;
}

TEST(Batch, ValueSortPassLeavesTheDataAsItFoundIt)
{
    SetUpRun r({});
    ASSERT_EQ(r.setup, SETUP_OK);
    const auto list_before = list_contents(r.ctx.list_root);
    const uint32_t n = r.ctx.matrix.N * r.ctx.matrix.N;
    const std::vector<int16_t> a_before(r.ctx.matrix.A, r.ctx.matrix.A + n);
    const std::vector<int16_t> b_before(r.ctx.matrix.B, r.ctx.matrix.B + n);
    const std::vector<uint8_t> state_before(r.ctx.blocks[3], r.ctx.blocks[3] + 666);
    r.ctx.crc = 0;
    const uint16_t first = briv_bench_list(&r.ctx, 1);
    EXPECT_NE(r.ctx.crc, 0);
    EXPECT_NE(r.ctx.crcmatrix, 0);
    EXPECT_NE(r.ctx.crcstate, 0);
    EXPECT_EQ(list_contents(r.ctx.list_root), list_before);
    EXPECT_EQ(std::vector<uint8_t>(r.ctx.blocks[3], r.ctx.blocks[3] + 666), state_before);
    EXPECT_EQ(std::vector<int16_t>(r.ctx.matrix.A, r.ctx.matrix.A + n), a_before);
    EXPECT_EQ(std::vector<int16_t>(r.ctx.matrix.B, r.ctx.matrix.B + n), b_before);
    r.ctx.crc = 0;
    EXPECT_EQ(briv_bench_list(&r.ctx, 1), first);
}

TEST(Batch, StartIndexAtTheTopSearchesByDataAfterTheFirstStep)
{
    // From 32767 the key wraps to -32768 after one step and then searches by
    // data; a positive start index sorts by value, and the pass still leaves
    // the list as it found it.
    SetUpRun r({"0", "0", "4"});
    ASSERT_EQ(r.setup, SETUP_OK);
    const auto before = list_contents(r.ctx.list_root);
    r.ctx.crc = 0;
    const uint16_t first = briv_bench_list(&r.ctx, 32767);
    EXPECT_EQ(list_contents(r.ctx.list_root), before);
    r.ctx.crc = 0;
    EXPECT_EQ(briv_bench_list(&r.ctx, 32767), first);
}

TEST(Batch, SharedHeadIndexShortensTheList)
{
    // With these seeds an item shares index 0 with the head, and the second
    // pass of the first iteration puts it first: later passes see one node less.
    SetUpRun r({"39", "39", "102", "0", "0", "0", "6000"});
    ASSERT_EQ(r.setup, SETUP_OK);
    EXPECT_EQ(list_contents(r.ctx.list_root).size(), 97u);
    r.batch(1);
    EXPECT_EQ(list_contents(r.ctx.list_root).size(), 96u);
}

TEST(Calibration, IterationArithmetic)
{
    struct Case {
        uint32_t iterations;
        double secs;
        uint32_t result;
    };
    const Case cases[] = {
        {1000, 1.0, 11000}, {100, 2.5, 600}, {1000, 5.0, 3000}, {100, 12.0, 100},
        {10, 1.999, 110},   {10, 10.0, 20},  {10, 11.0, 10},    {10, 1e12, 10},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(briv_calibrated_iterations(c.iterations, c.secs), c.result) << c.iterations << " " << c.secs;
    }
}

// The report of a context with given checksums, as printed.
std::string report(run_context* ctx, uint16_t seedcrc, int run_kind, int64_t ticks, int16_t* errors = nullptr)
{
    testing::internal::CaptureStdout();
    const int16_t total = briv_report(ctx, seedcrc, run_kind, ticks);
    if (errors != nullptr) {
        *errors = total;
    }
    return testing::internal::GetCapturedStdout();
}

run_context default_checksums(uint32_t iterations)
{
    run_context ctx = {};
    ctx.size = 666;
    ctx.kernel_mask = 7;
    ctx.iterations = iterations;
    ctx.crc = 0xfcaf;
    ctx.crclist = 0xe714;
    ctx.crcmatrix = 0x1fd7;
    ctx.crcstate = 0x8e3a;
    return ctx;
}

std::string build_lines()
{
    return std::string("Compiler version : ") + briv_compiler_version + "\n" + "Compiler flags   : " +
           briv_compiler_flags + "\n" +
           "Memory location  : Please put data memory location here\n"
           "\t\t\t(e.g. code in flash, data on heap etc)\n";
}

TEST(Report, ShortRunLineForLine)
{
    run_context ctx = default_checksums(10);
    int16_t errors = 0;
    const std::string out = report(&ctx, 0xe9f5, 3, 15, &errors);
    const std::string expected = std::string("2K performance run parameters for brivalex.\n"
                                             "Brivalex Size    : 666\n"
                                             "Total ticks      : 15\n"
                                             "Total time (secs): 0.015000\n"
                                             "Iterations/Sec   : 666.666667\n"
                                             "ERROR! Must execute for at least 10 secs for a valid result!\n"
                                             "Iterations       : 10\n") +
                                 build_lines() +
                                 "seedcrc          : 0xe9f5\n"
                                 "[0]crclist       : 0xe714\n"
                                 "[0]crcmatrix     : 0x1fd7\n"
                                 "[0]crcstate      : 0x8e3a\n"
                                 "[0]crcfinal      : 0xfcaf\n"
                                 "Errors detected\n";
    EXPECT_EQ(out, expected);
    EXPECT_EQ(errors, 1);
}

TEST(Report, PassingPerformanceRun)
{
    run_context ctx = default_checksums(110000);
    const std::string out = report(&ctx, 0xe9f5, 3, 12000);
    const std::string tail = std::string("Correct operation validated. See README.md for run and reporting rules.\n") +
                             "Brivalex 1.0 : 9166.666667 / " + briv_compiler_version + " " + briv_compiler_flags +
                             " / Heap\n";
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    EXPECT_EQ(out.find("ERROR"), std::string::npos);
}

bool has_line(const std::string& out, const std::string& line)
{
    std::istringstream in(out);
    std::string l;
    while (std::getline(in, l)) {
        if (l == line) {
            return true;
        }
    }
    return false;
}

std::string last_line(const std::string& out)
{
    const size_t end = out.size() - 1;  // the final line end
    const size_t start = out.rfind('\n', end - 1);
    return out.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

const char* const validated = "Correct operation validated. See README.md for run and reporting rules.";
const char* const unvalidated =
    "Cannot validate operation for these seed values, please compare with results on a known platform.";
const char* const short_line = "ERROR! Must execute for at least 10 secs for a valid result!";

TEST(Report, Verdicts)
{
    struct Case {
        const char* name;
        int run_kind;
        int64_t ticks;
        uint16_t crclist, crcmatrix;
        int16_t errors;
        const char* verdict;
        bool performance_line;
    };
    const Case cases[] = {
        {"10000 ticks", 3, 10000, 0xe714, 0x1fd7, 0, validated, true},
        {"9999 ticks", 3, 9999, 0xe714, 0x1fd7, 1, "Errors detected", false},
        {"0 ticks", 3, 0, 0xe714, 0x1fd7, 1, "Errors detected", false},
        {"negative ticks", 3, -5, 0xe714, 0x1fd7, 1, "Errors detected", false},
        {"wrong list crc, long", 3, 20000, 0x1234, 0x1fd7, 1, "Errors detected", false},
        {"two wrong crcs, short", 3, 500, 0x1234, 0x4321, 3, "Errors detected", false},
        {"2K validation", 4, 10000, 0xe3c1, 0x0747, 0, validated, false},
        {"no standard set, long", -1, 10000, 0x1234, 0x4321, 0, unvalidated, false},
        {"no standard set, short", -1, 9999, 0x1234, 0x4321, 1, "Errors detected", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run_context ctx = default_checksums(1000);
        ctx.crclist = c.crclist;
        ctx.crcmatrix = c.crcmatrix;
        if (c.run_kind == 4) {
            ctx.crcstate = 0x8d84;
        }
        int16_t errors = -1;
        const std::string out = report(&ctx, 0, c.run_kind, c.ticks, &errors);
        EXPECT_EQ(errors, c.errors);
        EXPECT_EQ(has_line(out, short_line), c.ticks < 10000);
        EXPECT_EQ(has_line(out, c.verdict), true);
        if (c.performance_line) {
            EXPECT_EQ(last_line(out).rfind("Brivalex 1.0 : ", 0), 0u);
        } else {
            EXPECT_EQ(last_line(out), c.verdict);
        }
        EXPECT_EQ(out.find("Iterations/Sec") != std::string::npos, c.ticks > 0);
        EXPECT_EQ(out.find("run parameters for brivalex.") != std::string::npos, c.run_kind >= 0);
        EXPECT_EQ(out.find("]ERROR!") != std::string::npos, c.run_kind >= 0 && c.errors - (c.ticks < 10000) > 0);
    }
}

TEST(Report, ErrorLinesAndTickEdgeCases)
{
    run_context ctx = default_checksums(1000);
    ctx.crclist = 0x1234;
    ctx.crcstate = 0x0001;
    std::string out = report(&ctx, 0xe9f5, 3, 20000);
    EXPECT_TRUE(has_line(out, "[0]ERROR! list crc 0x1234 - should be 0xe714"));
    EXPECT_TRUE(has_line(out, "[0]ERROR! state crc 0x0001 - should be 0x8e3a"));
    EXPECT_FALSE(has_line(out, "[0]ERROR! matrix crc 0x1fd7 - should be 0x1fd7"));
    // Error lines come right after the run-kind line.
    EXPECT_EQ(out.rfind("2K performance run parameters for brivalex.\n[0]ERROR! list crc", 0), 0u);

    ctx = default_checksums(10);
    out = report(&ctx, 0xe9f5, 3, 0);
    EXPECT_TRUE(has_line(out, "Total time (secs): 0.000000"));
    out = report(&ctx, 0xe9f5, 3, -5);
    EXPECT_TRUE(has_line(out, "Total ticks      : 18446744073709551611"));
    EXPECT_TRUE(has_line(out, "Total time (secs): -0.005000"));

    ctx.size = 2000;
    out = report(&ctx, 0x8a02, 0, 10000);
    EXPECT_TRUE(has_line(out, "6k performance run parameters for brivalex."));
    EXPECT_TRUE(has_line(out, "Brivalex Size    : 2000"));
}

}  // namespace
