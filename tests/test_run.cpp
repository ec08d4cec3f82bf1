// A whole run without the clock: setup, batches of the standard sets, the
// calibration arithmetic, validation, the report and the verdict.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "brivalex.h"
#include "briv_text.h"
#include "briv_kernels.h"
#include "briv_test_support.h"

namespace {

// Tests set-up, batches, calibration and reporting against a table of known checksums. Set-up and
// batch tests build a SetUpRun from program arguments, check its setup result, and read the
// run_context it holds before and after calls to batch. The batch tests rely on a batch starting
// its checksums afresh and on passes restoring the data they work on, so results can be compared
// across calls on one context. Report tests need no work area: they fill a run_context by hand
// with the checksums of perf2k, alter single fields, and compare the captured text and the
// returned error total.
const StandardSet& perf2k = standard_set(RUN_2K_PERFORMANCE);

TEST(Setup, DefaultWorkAreaAndRegions)
{
    SetUpRun r({});
    // Stops the test here on failure, since the checks below use pointers and sizes that a refused
    // set-up need not provide.
    ASSERT_EQ(r.setup, SETUP_OK);
    EXPECT_EQ(r.ctx.size, 666u);
    EXPECT_EQ(r.ctx.errors, 0);
    // The list region comes first, then the matrix region at 666 and the state region at 1332, so
    // the three shares take 1998 bytes in all.
    EXPECT_EQ(r.ctx.blocks[1], r.ctx.blocks[0]);
    EXPECT_EQ(r.ctx.blocks[2], r.ctx.blocks[0] + 666);
    EXPECT_EQ(r.ctx.blocks[3], r.ctx.blocks[0] + 1332);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(r.ctx.list_root), r.ctx.blocks[1]);
    // Nine is the largest dimension that fits: the matrices take 8 * 81 = 648 bytes, while ten
    // would need 800 of the 666 available.
    EXPECT_EQ(r.ctx.matrix.N, 9u);
    // The matrices lie inside the matrix region.
    EXPECT_GE(reinterpret_cast<uint8_t*>(r.ctx.matrix.A), r.ctx.blocks[2]);
    // C + 81 is one past the last element, so the matrices may end exactly where the state region
    // begins but not beyond it.
    EXPECT_LE(reinterpret_cast<uint8_t*>(r.ctx.matrix.C + 81), r.ctx.blocks[3]);
    EXPECT_EQ(briv_seedcrc(&r.ctx), perf2k.seedcrc);
}

// Mask 15 has bits 0 to 2 set and bit 3 as well. The extra bit must neither cause a refusal nor
// claim a share of the work area, which would make the regions smaller than 666 bytes.
TEST(Setup, MaskWithHigherBitsActsAsSeven)
{
    SetUpRun r({"0", "0", "0", "0", "15"});
    ASSERT_EQ(r.setup, SETUP_OK);
    EXPECT_EQ(r.ctx.size, 666u);
    EXPECT_EQ(r.ctx.blocks[3], r.ctx.blocks[0] + 1332);
    // One iteration is enough here, because crclist does not change with the iteration count.
    r.batch(1);
    EXPECT_EQ(r.ctx.crclist, perf2k.crclist);
}

TEST(Setup, MatrixSeedSignExtendsSeed1)
{
    // The same matrices come out of seeds (-1, 5) as of (-1, -1): a negative
    // seed1 fills the high half with ones.
    SetUpRun a({"-1", "5", "1"});
    SetUpRun b({"-1", "-1", "1"});
    // The counter-example: seed1 is 5, so the low half of the matrix seed differs from the other
    // two. Without it, matrices that ignored the seeds altogether would also pass.
    SetUpRun c({"5", "-1", "1"});
    ASSERT_EQ(a.setup, SETUP_OK);
    ASSERT_EQ(b.setup, SETUP_OK);
    ASSERT_EQ(c.setup, SETUP_OK);
    // One element count serves the three runs, as they use the same default size and therefore the
    // same dimension.
    const uint32_t n = a.ctx.matrix.N * a.ctx.matrix.N;
    bool same_ab = true;
    bool same_ac = true;
    // The flags collect the outcome over both input matrices. For the first pair every element
    // must agree; for the second a single difference is enough.
    for (uint32_t i = 0; i < n; ++i) {
        same_ab = same_ab && a.ctx.matrix.A[i] == b.ctx.matrix.A[i] && a.ctx.matrix.B[i] == b.ctx.matrix.B[i];
        same_ac = same_ac && a.ctx.matrix.A[i] == c.ctx.matrix.A[i] && a.ctx.matrix.B[i] == c.ctx.matrix.B[i];
    }
    EXPECT_TRUE(same_ab);
    EXPECT_FALSE(same_ac);
}

// The refusal line as briv_print_refusal writes it.
std::string refusal_line(setup_result why, const run_context* ctx, const char* size_text)
{
    // The same stdout that is captured is handed over as the output stream, so the returned text
    // includes the line end.
    return capture_stdout([&] { briv_print_refusal(why, ctx, size_text, stdout); });
}

TEST(Setup, Refusals)
{
    struct Case {
        std::vector<std::string> args;
        setup_result why;
        const char* message;
    };
    // Added in the loop below to SETUP_BAD_MASK messages only; the other cases spell out their
    // whole line.
    const char* const mask_advice = " does not select all three kernels (use 0, 7 or any mask with bits 0 to 2 set)";
    // Several sizes test that the range check comes before any narrowing to 16 bits: the low half
    // of -65176 is 360, the smallest usable size, yet it must be refused as negative. The two
    // longest texts overflow 32 bits. The one with 37 digits wraps to 2090814343, which is
    // positive and so too large; the one with 42 digits wraps to -1868547571 and is refused as
    // negative.
    const Case cases[] = {
        {{"0", "0", "0", "0", "5"}, SETUP_BAD_MASK, "brivalex: kernel mask 5"},
        {{"0", "0", "0", "0", "8"}, SETUP_BAD_MASK, "brivalex: kernel mask 8"},
        // The mask is checked first.
        {{"0", "0", "0", "0", "3", "0", "-1"}, SETUP_BAD_MASK, "brivalex: kernel mask 3"},
        {{"0", "0", "0", "0", "0", "0", "359"}, SETUP_TOO_SMALL,
         "brivalex: work area size '359' (359 bytes) is too small (use a size of at least 360)"},
        {{"0", "0", "0", "0", "0", "0", "1"}, SETUP_TOO_SMALL,
         "brivalex: work area size '1' (1 byte) is too small (use a size of at least 360)"},
        // Sizes whose low 16 bits alone would be a usable size, or the default.
        {{"0", "0", "0", "0", "0", "0", "32768"}, SETUP_TOO_LARGE,
         "brivalex: work area size '32768' (32768 bytes) is too large (use a size of at most 32767)"},
        {{"0", "0", "0", "0", "0", "0", "1M"}, SETUP_TOO_LARGE,
         "brivalex: work area size '1M' (1048576 bytes) is too large (use a size of at most 32767)"},
        {{"0", "0", "0", "0", "0", "0", "64K"}, SETUP_TOO_LARGE,
         "brivalex: work area size '64K' (65536 bytes) is too large (use a size of at most 32767)"},
        {{"0", "0", "0", "0", "0", "0", "100000"}, SETUP_TOO_LARGE,
         "brivalex: work area size '100000' (100000 bytes) is too large (use a size of at most 32767)"},
        {{"0", "0", "0", "0", "0", "0", "-1"}, SETUP_NEGATIVE,
         "brivalex: work area size '-1' (-1) is negative (use a size from 360 to 32767)"},
        {{"0", "0", "0", "0", "0", "0", "-65176"}, SETUP_NEGATIVE,
         "brivalex: work area size '-65176' (-65176) is negative (use a size from 360 to 32767)"},
        // The text is quoted as typed, with unprintable bytes spelt out.
        {{"0", "0", "0", "0", "0", "0", "99999\x1b[2J"}, SETUP_TOO_LARGE,
         "brivalex: work area size '99999\\x1b[2J' (99999 bytes) is too large (use a size of at most 32767)"},
        // A long text is cut once its quoted form holds 40 bytes; a byte
        // spelt out may take it past 40.
        {{"0", "0", "0", "0", "0", "0", "1234567890123456789012345678901234567\x01\x02"}, SETUP_TOO_LARGE,
         "brivalex: work area size '1234567890123456789012345678901234567\\x01...' (2090814343 bytes) is too "
         "large (use a size of at most 32767)"},
        {{"0", "0", "0", "0", "0", "0", "123456789012345678901234567890123456789005"}, SETUP_NEGATIVE,
         "brivalex: work area size '1234567890123456789012345678901234567890...' (-1868547571) is negative (use a "
         "size from 360 to 32767)"},
    };
    for (const Case& c : cases) {
        SetUpRun r(c.args);
        EXPECT_EQ(r.setup, c.why) << c.message;
        // The size is the seventh argument. Cases that stop at the mask pass an empty text, and
        // their message does not quote it.
        const std::string size_text = c.args.size() >= 7 ? c.args.back() : std::string();
        // The context of the refused set-up is passed on, because the line needs values from it:
        // with an empty size text, the mask number cannot come from the other arguments.
        EXPECT_EQ(refusal_line(r.setup, &r.ctx, size_text.c_str()),
                  std::string(c.message) + (c.why == SETUP_BAD_MASK ? mask_advice : "") + "\n");
    }
    // This refusal is put together by hand, with only the size filled in, so that the wording can
    // be tested without exhausting the heap.
    run_context ctx = {};
    ctx.size = 30000;
    EXPECT_EQ(refusal_line(SETUP_NO_MEMORY, &ctx, "30000"),
              "brivalex: cannot allocate a work area of 30000 bytes (free memory or use a smaller size)\n");

    // The largest and smallest sizes, and 0 for the default, run as before.
    for (const char* size : {"360", "32767", "0x7fff", "0", "junk"}) {
        // The hexadecimal 0x7fff is 32767 again, the upper limit. Text that is no number at all is
        // accepted too, not refused.
        SetUpRun ok({"0", "0", "0", "0", "0", "0", size});
        EXPECT_EQ(ok.setup, SETUP_OK) << size;
    }
}

TEST(Batch, StandardSetsMatchTheKnownChecksums)
{
    for (const StandardSet& s : standard_sets) {
        SCOPED_TRACE(s.name);
        SetUpRun r(s.args());
        ASSERT_EQ(r.setup, SETUP_OK);
        EXPECT_EQ(r.ctx.size, s.kernel_size);
        EXPECT_EQ(briv_seedcrc(&r.ctx), s.seedcrc);
        // The run kind is found from the seed checksum alone, so the sets must have different seed
        // checksums for the report to tell them apart.
        EXPECT_EQ(briv_run_kind(s.seedcrc), s.run_kind);
        // The three kernel checksums must be the same after 1, 2 and 10 iterations. That lets a
        // run of any length be validated against one stored value per kernel.
        for (uint32_t iterations : {1u, 2u, 10u}) {
            r.batch(iterations);
            EXPECT_EQ(r.ctx.crclist, s.crclist);
            EXPECT_EQ(r.ctx.crcmatrix, s.crcmatrix);
            EXPECT_EQ(r.ctx.crcstate, s.crcstate);
        }
        // crcfinal after ten iterations, and after one, where it is crclist.
        EXPECT_EQ(r.ctx.crc, s.crcfinal10);
        // Runs after the ten-iteration batch on the same context, so it also shows that crc starts
        // from zero again rather than continuing from crcfinal10.
        r.batch(1);
        EXPECT_EQ(r.ctx.crc, s.crclist);
    }
}

// Unlike the kernel checksums, crc goes on changing with each iteration: one gives crclist, three
// give 0x2e87 and ten give crcfinal10. A final checksum can therefore be compared only between
// runs of equal iteration count.
TEST(Batch, FinalChecksumFollowsTheIterationCount)
{
    SetUpRun r({});
    ASSERT_EQ(r.setup, SETUP_OK);
    r.batch(3);
    EXPECT_EQ(r.ctx.crc, 0x2e87);
}

TEST(Batch, LaterBatchesRepeatTheFirst)
{
    SetUpRun r({});
    ASSERT_EQ(r.setup, SETUP_OK);
    r.batch(10);
    EXPECT_EQ(r.ctx.crc, perf2k.crcfinal10);
    r.batch(1);
    EXPECT_EQ(r.ctx.crc, perf2k.crclist);
    EXPECT_EQ(r.ctx.crclist, perf2k.crclist);
    EXPECT_EQ(r.ctx.crcmatrix, perf2k.crcmatrix);
    EXPECT_EQ(r.ctx.crcstate, perf2k.crcstate);
    // A batch of no iterations must still clear the checksums. Values left from the batch before
    // would otherwise look like results.
    r.batch(0);
    EXPECT_EQ(r.ctx.crc, 0);
    EXPECT_EQ(r.ctx.crclist, 0);
}

TEST(Batch, ValueSortPassLeavesTheDataAsItFoundIt)
{
    SetUpRun r({});
    ASSERT_EQ(r.setup, SETUP_OK);
    // Snapshots of the list, both input matrices and the state region are taken before the pass.
    // Matrix C is left out because it holds the output.
    const auto list_before = entries(r.ctx.list_root);
    const uint32_t n = r.ctx.matrix.N * r.ctx.matrix.N;
    const std::vector<int16_t> a_before(r.ctx.matrix.A, r.ctx.matrix.A + n);
    const std::vector<int16_t> b_before(r.ctx.matrix.B, r.ctx.matrix.B + n);
    const std::vector<uint8_t> state_before(r.ctx.blocks[3], r.ctx.blocks[3] + 666);
    // The pass is called directly, not through batch, so the test clears crc itself.
    r.ctx.crc = 0;
    const uint16_t first = briv_bench_list(&r.ctx, 1);
    EXPECT_NE(r.ctx.crc, 0);
    // Only the list benchmark is called here, so nonzero matrix and state checksums show that
    // those kernels run from inside the list pass.
    EXPECT_NE(r.ctx.crcmatrix, 0);
    EXPECT_NE(r.ctx.crcstate, 0);
    EXPECT_EQ(entries(r.ctx.list_root), list_before);
    EXPECT_EQ(std::vector<uint8_t>(r.ctx.blocks[3], r.ctx.blocks[3] + 666), state_before);
    EXPECT_EQ(std::vector<int16_t>(r.ctx.matrix.A, r.ctx.matrix.A + n), a_before);
    EXPECT_EQ(std::vector<int16_t>(r.ctx.matrix.B, r.ctx.matrix.B + n), b_before);
    // Clearing crc gives the second call the same start as the first. Equal results then depend on
    // the list, matrices and state having been restored.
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
    const auto before = entries(r.ctx.list_root);
    r.ctx.crc = 0;
    const uint16_t first = briv_bench_list(&r.ctx, 32767);
    // Comparing the entries themselves shows a wrong order directly, where the checksum comparison
    // below would show only that something differs.
    EXPECT_EQ(entries(r.ctx.list_root), before);
    r.ctx.crc = 0;
    EXPECT_EQ(briv_bench_list(&r.ctx, 32767), first);
}

TEST(Batch, SharedHeadIndexShortensTheList)
{
    // With these seeds an item shares index 0 with the head, and the second
    // pass of the first iteration puts it first: later passes see one node less.
    SetUpRun r({"39", "39", "102", "0", "0", "0", "6000"});
    ASSERT_EQ(r.setup, SETUP_OK);
    EXPECT_EQ(entries(r.ctx.list_root).size(), 97u);
    r.batch(1);
    // The loss is lasting, so the node count after a batch may differ from the count at set-up.
    // Code that walks the list must follow its links and not rely on the original count.
    EXPECT_EQ(entries(r.ctx.list_root).size(), 96u);
}

TEST(Calibration, IterationArithmetic)
{
    struct Case {
        uint32_t iterations;
        int64_t ticks;
        uint32_t result;
    };
    // The ticks are cut to whole seconds, with less than one counted as one, and the iterations
    // are multiplied by 1 + 10 / seconds in integer arithmetic. So 100 iterations in 2500 ticks
    // give 2 seconds and 100 * (1 + 5) = 600, and 1999 ticks count as 1 second: 10 * 11 = 110.
    // From 11 seconds on the quotient is 0 and the count stays as it is. The last case is
    // 4294967295 seconds, the largest value 32 bits can hold.
    const Case cases[] = {
        {1000, 1000, 11000}, {100, 2500, 600},   {1000, 5000, 3000},  {100, 12000, 100},
        {10, 1999, 110},     {10, 10000, 20},    {10, 11000, 10},     {10, 1000000000000000, 10},
        {10, 999, 110},      {10, -5, 110},      {10, 4294967295999, 10},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(briv_calibrated_iterations(c.iterations, c.ticks), c.result) << c.iterations << " " << c.ticks;
    }
}

// The report of contexts with given checksums, as printed.
std::string report(run_context* ctx, uint16_t seedcrc, int run_kind, int64_t ticks, int16_t* errors = nullptr,
                   uint32_t count = 1)
{
    // The text is the return value and the error total goes out through the optional pointer, so
    // one call can be checked for both.
    return capture_stdout([&] {
        const int16_t total = briv_report(ctx, count, seedcrc, run_kind, ticks);
        if (errors != nullptr) {
            *errors = total;
        }
    });
}

// A 2K performance context whose checksums are the known ones.
run_context default_checksums(uint32_t iterations)
{
    // Starts zeroed, so there are no work-area pointers: such a context can be validated and
    // reported on, but not run.
    run_context ctx = {};
    ctx.size = 666;
    ctx.kernel_mask = 7;
    ctx.iterations = iterations;
    // This is the checksum of ten iterations whatever count is asked for. The report prints it
    // without validating it, so tests with other counts still pass.
    ctx.crc = perf2k.crcfinal10;
    ctx.crclist = perf2k.crclist;
    ctx.crcmatrix = perf2k.crcmatrix;
    ctx.crcstate = perf2k.crcstate;
    return ctx;
}

std::string hex(uint16_t v)
{
    char buf[8];
    // The longest result, such as 0x0bad, is six characters and a terminator, which fits the eight
    // bytes. The zero padding matches the report's own format.
    snprintf(buf, sizeof buf, "0x%04x", static_cast<unsigned>(v));
    return buf;
}

std::string build_lines()
{
    // These values change with the build, so they are taken from the program's own strings instead
    // of being written out here.
    return std::string("Compiler version : ") + briv_compiler_version + "\n" + "Compiler flags   : " +
           briv_compiler_flags + "\n" +
           "Memory location  : " + briv_memory_location + "\n";
}

TEST(Report, ShortRunLineForLine)
{
    // Ten iterations in 15 ticks, or 0.015 seconds, give 666.666667 per second; that this
    // resembles the size of 666 is a coincidence. The checksums are right, so the single error
    // comes from the run being too short.
    run_context ctx = default_checksums(10);
    int16_t errors = 0;
    const std::string out = report(&ctx, perf2k.seedcrc, RUN_2K_PERFORMANCE, 15, &errors);
    const std::string expected = std::string("2K performance run parameters for brivalex.\n"
                                             "Brivalex Size    : 666\n"
                                             "Total ticks      : 15\n"
                                             "Total time (secs): 0.015000\n"
                                             "Iterations/Sec   : 666.666667\n"
                                             "ERROR! Must execute for at least 10 secs for a valid result!\n"
                                             "Iterations       : 10\n") +
                                 build_lines() + "seedcrc          : " + hex(perf2k.seedcrc) + "\n" +
                                 "[0]crclist       : " + hex(perf2k.crclist) + "\n" +
                                 "[0]crcmatrix     : " + hex(perf2k.crcmatrix) + "\n" +
                                 "[0]crcstate      : " + hex(perf2k.crcstate) + "\n" +
                                 "[0]crcfinal      : " + hex(perf2k.crcfinal10) + "\n" + "Errors detected\n";
    EXPECT_EQ(out, expected);
    EXPECT_EQ(errors, 1);
}

TEST(Report, PassingPerformanceRun)
{
    // The rate on the final line is 110000 / 12 seconds = 9166.666667.
    run_context ctx = default_checksums(110000);
    const std::string out = report(&ctx, perf2k.seedcrc, RUN_2K_PERFORMANCE, 12000);
    const std::string tail = std::string("Correct operation validated. See README.md for run and reporting rules.\n") +
                             "Brivalex 1.0 : 9166.666667 / " + briv_compiler_version + " " + briv_compiler_flags +
                             " / Heap\n";
    // Must stop the test on failure: with shorter output the subtraction below would wrap, and
    // substr would throw.
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    EXPECT_EQ(out.find("ERROR"), std::string::npos);
}

// Compares whole lines, so a message with a context number in front, such as [0]ERROR!, does not
// match the same text without it.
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

// Needs text that ends with a line end. For "a\nb\n", end is 3 and the search from index 2 finds
// the line end at 1, so one character from index 2 is returned: "b". With a single line nothing is
// found and the text is taken from index 0.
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
    // Kind 3 is the 2K performance set, 4 the 2K validation set, and -1 means no standard set. A
    // run under 10000 ticks adds one error and so does each wrong checksum: 500 ticks with two
    // wrong ones make 3. For kind -1 the checksums are not compared, so only the duration can fail
    // the run.
    const Case cases[] = {
        {"10000 ticks", 3, 10000, perf2k.crclist, perf2k.crcmatrix, 0, validated, true},
        {"9999 ticks", 3, 9999, perf2k.crclist, perf2k.crcmatrix, 1, "Errors detected", false},
        {"0 ticks", 3, 0, perf2k.crclist, perf2k.crcmatrix, 1, "Errors detected", false},
        {"negative ticks", 3, -5, perf2k.crclist, perf2k.crcmatrix, 1, "Errors detected", false},
        {"wrong list crc, long", 3, 20000, 0x1234, perf2k.crcmatrix, 1, "Errors detected", false},
        {"two wrong crcs, short", 3, 500, 0x1234, 0x4321, 3, "Errors detected", false},
        {"2K validation", 4, 10000, standard_set(4).crclist, standard_set(4).crcmatrix, 0, validated, false},
        {"no standard set, long", -1, 10000, 0x1234, 0x4321, 0, unvalidated, false},
        {"no standard set, short", -1, 9999, 0x1234, 0x4321, 1, "Errors detected", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run_context ctx = default_checksums(1000);
        ctx.crclist = c.crclist;
        ctx.crcmatrix = c.crcmatrix;
        // The context starts with performance checksums, and the table replaces just two of them,
        // so the state checksum must be exchanged here as well.
        if (c.run_kind == RUN_2K_VALIDATION) {
            ctx.crcstate = standard_set(RUN_2K_VALIDATION).crcstate;
        }
        // No case expects -1, so a total that was never delivered would show up.
        int16_t errors = -1;
        // The seed checksum passed is 0, which shows that the verdict follows from run_kind and
        // not from this value.
        const std::string out = report(&ctx, 0, c.run_kind, c.ticks, &errors);
        EXPECT_EQ(errors, c.errors);
        EXPECT_EQ(has_line(out, short_line), c.ticks < 10000);
        EXPECT_EQ(has_line(out, c.verdict), true);
        // A validated performance run prints its result line after the verdict, so the verdict is
        // last only in the other cases.
        if (c.performance_line) {
            EXPECT_EQ(last_line(out).rfind("Brivalex 1.0 : ", 0), 0u);
        } else {
            EXPECT_EQ(last_line(out), c.verdict);
        }
        // The rate is left out when the ticks are zero or negative, as there is no meaningful time
        // to divide by.
        EXPECT_EQ(out.find("Iterations/Sec") != std::string::npos, c.ticks > 0);
        EXPECT_EQ(out.find("run parameters for brivalex.") != std::string::npos, c.run_kind >= 0);
        // The closing bracket limits the search to checksum errors, which carry a context number.
        // The comparison counts as 1 for a short run and takes the duration error off the total: 3
        // - 1 leaves two checksum errors, 1 - 1 leaves none.
        EXPECT_EQ(out.find("]ERROR!") != std::string::npos, c.run_kind >= 0 && c.errors - (c.ticks < 10000) > 0);
    }
}

TEST(Report, ErrorLinesAndTickEdgeCases)
{
    run_context ctx = default_checksums(1000);
    ctx.crclist = 0x1234;
    ctx.crcstate = 0x0001;
    std::string out = report(&ctx, perf2k.seedcrc, RUN_2K_PERFORMANCE, 20000);
    EXPECT_TRUE(has_line(out, "[0]ERROR! list crc 0x1234 - should be " + hex(perf2k.crclist)));
    EXPECT_TRUE(has_line(out, "[0]ERROR! state crc 0x0001 - should be " + hex(perf2k.crcstate)));
    EXPECT_EQ(out.find("ERROR! matrix"), std::string::npos);
    // Error lines come right after the run-kind line.
    EXPECT_EQ(out.rfind("2K performance run parameters for brivalex.\n[0]ERROR! list crc", 0), 0u);

    ctx = default_checksums(10);
    out = report(&ctx, perf2k.seedcrc, RUN_2K_PERFORMANCE, 0);
    EXPECT_TRUE(has_line(out, "Total time (secs): 0.000000"));
    out = report(&ctx, perf2k.seedcrc, RUN_2K_PERFORMANCE, -5);
    // The tick line prints the count as unsigned 64-bit, so -5 appears as 2^64 - 5, while the
    // seconds below keep their sign.
    EXPECT_TRUE(has_line(out, "Total ticks      : 18446744073709551611"));
    EXPECT_TRUE(has_line(out, "Total time (secs): -0.005000"));

    // The size line shows the field as it stands, 2000 for one kernel's share, and not the 6K of
    // the run's name.
    ctx.size = 2000;
    out = report(&ctx, standard_set(RUN_6K_PERFORMANCE).seedcrc, RUN_6K_PERFORMANCE, 10000);
    EXPECT_TRUE(has_line(out, "6k performance run parameters for brivalex."));
    EXPECT_TRUE(has_line(out, "Brivalex Size    : 2000"));
}

// Validation counts per context and prints nothing; the report numbers every
// context's lines and counts all contexts' iterations.
TEST(Report, SeveralContexts)
{
    run_context ctx[3] = {default_checksums(100), default_checksums(100), default_checksums(100)};
    ctx[1].crcmatrix = 0x0bad;
    ctx[2].crclist = 0x1111;
    ctx[2].crcstate = 0x2222;
    int16_t total = -1;
    // The count is kept in each context's errors field as well as in the returned sum, here 0 + 1
    // + 2.
    const std::string silent = capture_stdout([&] { total = briv_validate(ctx, 3, RUN_2K_PERFORMANCE); });
    EXPECT_EQ(silent, "");
    EXPECT_EQ(total, 3);
    EXPECT_EQ(ctx[0].errors, 0);
    EXPECT_EQ(ctx[1].errors, 1);
    EXPECT_EQ(ctx[2].errors, 2);

    int16_t errors = 0;
    // The contexts still hold the counts from the validation above. A total of 3 and not 6 shows
    // that the report counts afresh.
    const std::string out = report(ctx, perf2k.seedcrc, RUN_2K_PERFORMANCE, 20000, &errors, 3);
    EXPECT_EQ(errors, 3);
    // Error lines are grouped by context. The iterations add up to 3 * 100 = 300, which over 20
    // seconds gives a rate of 15.
    const std::string expected_start = "2K performance run parameters for brivalex.\n"
                                       "[1]ERROR! matrix crc 0x0bad - should be " +
                                       hex(perf2k.crcmatrix) + "\n" +
                                       "[2]ERROR! list crc 0x1111 - should be " + hex(perf2k.crclist) + "\n" +
                                       "[2]ERROR! state crc 0x2222 - should be " + hex(perf2k.crcstate) + "\n" +
                                       "Brivalex Size    : 666\n"
                                       "Total ticks      : 20000\n"
                                       "Total time (secs): 20.000000\n"
                                       "Iterations/Sec   : 15.000000\n"
                                       "Iterations       : 300\n";
    // The checksum lines are grouped by kind instead, with the contexts in order inside each
    // group. Wrong values are printed as they were computed.
    const std::string expected_end = "[0]crclist       : " + hex(perf2k.crclist) + "\n" +
                                     "[1]crclist       : " + hex(perf2k.crclist) + "\n" +
                                     "[2]crclist       : 0x1111\n" +
                                     "[0]crcmatrix     : " + hex(perf2k.crcmatrix) + "\n" +
                                     "[1]crcmatrix     : 0x0bad\n" +
                                     "[2]crcmatrix     : " + hex(perf2k.crcmatrix) + "\n" +
                                     "[0]crcstate      : " + hex(perf2k.crcstate) + "\n" +
                                     "[1]crcstate      : " + hex(perf2k.crcstate) + "\n" +
                                     "[2]crcstate      : 0x2222\n" +
                                     "[0]crcfinal      : " + hex(perf2k.crcfinal10) + "\n" +
                                     "[1]crcfinal      : " + hex(perf2k.crcfinal10) + "\n" +
                                     "[2]crcfinal      : " + hex(perf2k.crcfinal10) + "\n" + "Errors detected\n";
    EXPECT_EQ(out, expected_start + build_lines() + "seedcrc          : " + hex(perf2k.seedcrc) + "\n" + expected_end);
}

// In this build's number of contexts, a wrong checksum in the last context
// gives that context's error line and fails the run, however long it was.
TEST(Report, WrongChecksumInTheLastContext)
{
    std::vector<run_context> ctx(default_num_contexts, default_checksums(1000000));
    const uint32_t last = default_num_contexts - 1;
    // Flipping the lowest bit gives a value sure to differ from the right one, whatever that is.
    // The exclusive or works on int, hence the cast back to 16 bits.
    ctx[last].crcstate = static_cast<uint16_t>(perf2k.crcstate ^ 1u);
    int16_t errors = 0;
    const std::string out = report(ctx.data(), perf2k.seedcrc, RUN_2K_PERFORMANCE, 20000, &errors, default_num_contexts);
    // At 20000 ticks the run is long enough, so the one error can come only from the altered
    // checksum.
    EXPECT_EQ(errors, 1);
    EXPECT_TRUE(has_line(out, "[" + std::to_string(last) + "]ERROR! state crc " +
                                  hex(static_cast<uint16_t>(perf2k.crcstate ^ 1u)) + " - should be " +
                                  hex(perf2k.crcstate)));
    EXPECT_EQ(last_line(out), "Errors detected");
    EXPECT_EQ(out.find("ERROR! list"), std::string::npos);
}

}  // namespace
