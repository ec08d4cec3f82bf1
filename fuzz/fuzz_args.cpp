// Fuzzes the command line. The input, split at NUL and newline bytes into up
// to nine arguments, goes through briv_read_params and briv_setup as in the
// program; an accepted run then does one iteration (whatever position 4 says)
// and a report into /dev/null.
//
// The same parameters then run once more with each kernel region in a heap
// block of its own that ends where the region ends, so that AddressSanitizer
// also catches a kernel that strays into its neighbour's region (inside the
// one work area it would go unseen). Both runs must give the same checksums.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <sanitizer/asan_interface.h>

#include "brivalex.h"
#include "briv_text.h"
#include "briv_kernels.h"
#include "briv_portme.h"
#include "briv_test_support.h"

namespace {

constexpr size_t max_args = 9;
constexpr uint32_t largest_work_area = 32767;

[[noreturn]] void fail(const char* what)
{
    fprintf(stderr, "fuzz_args: %s\n", what);
    abort();
}

void check(bool ok, const char* what)
{
    if (!ok) {
        fail(what);
    }
}

// Each argument in a heap block of exactly its length and terminator, so that
// a read past the terminator is caught.
struct Arguments {
    std::vector<char*> argv;

    Arguments(const uint8_t* data, size_t size)
    {
        argv.push_back(copy(reinterpret_cast<const uint8_t*>("brivalex"), 8));
        // No input gives no arguments, and a final separator no empty one.
        size_t start = 0;
        for (size_t i = 0; i <= size && argv.size() <= max_args; ++i) {
            if (i == size && start == size) {
                break;
            }
            if (i == size || data[i] == '\0' || data[i] == '\n') {
                argv.push_back(copy(data + start, i - start));
                start = i + 1;
            }
        }
        argv.push_back(nullptr);
    }
    ~Arguments()
    {
        for (char* a : argv) {
            free(a);
        }
    }
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;

    int argc() const { return static_cast<int>(argv.size() - 1); }

    static char* copy(const uint8_t* p, size_t n)
    {
        char* text = static_cast<char*>(malloc(n + 1));
        if (text == nullptr) {
            fail("out of memory");
        }
        memcpy(text, p, n);
        text[n] = '\0';
        return text;
    }
};

setup_result expected_setup(const run_context& ctx, int32_t size_param)
{
    if ((ctx.kernel_mask & KERNEL_ALL) != KERNEL_ALL) {
        return SETUP_BAD_MASK;
    }
    if (size_param < 0) {
        return SETUP_NEGATIVE;
    }
    if (size_param > static_cast<int32_t>(largest_work_area)) {
        return SETUP_TOO_LARGE;
    }
    if (ctx.size / 3 < LIST_MIN_REGION) {
        return SETUP_TOO_SMALL;
    }
    return SETUP_OK;
}

bool inside(const void* p, size_t bytes, const uint8_t* region, uint32_t size)
{
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return b >= region && bytes <= size && b - region <= static_cast<ptrdiff_t>(size - bytes);
}

// The list from list_root: at least three nodes, every node and item inside
// the list region, no cycle.
void check_list(const run_context& ctx, const uint8_t* region)
{
    const uint32_t slots = ctx.size / LIST_ELEMENT_BYTES;
    uint32_t nodes = 0;
    for (const list_node* n = ctx.list_root; n != nullptr; n = n->next) {
        check(++nodes <= slots, "the list has more nodes than its region has slots (a cycle)");
        check(inside(n, sizeof *n, region, ctx.size), "a list node lies outside the list region");
        check(inside(n->item, sizeof *n->item, region, ctx.size), "a list item lies outside the list region");
    }
    check(nodes >= 3, "the list has fewer than three nodes");
}

void check_matrix(const run_context& ctx, const uint8_t* region)
{
    const matrix_params& m = ctx.matrix;
    const size_t n = static_cast<size_t>(m.N) * m.N;
    if (n == 0) {
        return;
    }
    check(inside(m.A, n * sizeof *m.A, region, ctx.size), "matrix A lies outside the matrix region");
    check(inside(m.B, n * sizeof *m.B, region, ctx.size), "matrix B lies outside the matrix region");
    check(inside(m.C, n * sizeof *m.C, region, ctx.size), "matrix C lies outside the matrix region");
}

// A run of exactly the parameters of a standard set must give its checksums.
void check_known(const run_context& ctx)
{
    for (const StandardSet& s : standard_sets) {
        run_context set = read_args(s.args());
        set.size /= 3;  // the per-kernel size
        if (ctx.seed1 == set.seed1 && ctx.seed2 == set.seed2 && ctx.seed3 == set.seed3 && ctx.size == set.size) {
            check(briv_run_kind(briv_seedcrc(&ctx)) == s.run_kind, "a standard set is not recognised");
            check(ctx.crclist == s.crclist, "wrong list checksum of a standard set");
            check(ctx.crcmatrix == s.crcmatrix, "wrong matrix checksum of a standard set");
            check(ctx.crcstate == s.crcstate, "wrong state checksum of a standard set");
        }
    }
}

// One iteration with every region in a heap block of its own that ends where
// the region ends, the region starting at the same offset from a 16-byte
// boundary as in the work area (the kernels' layout depends on it). Whole
// 8-byte granules in front of the region are poisoned, and the region is
// filled with `fill` first so that a read of bytes never written shows.
run_context run_in_separate_blocks(const run_context& setup, uint8_t fill)
{
    run_context ctx = {};
    ctx.seed1 = setup.seed1;
    ctx.seed2 = setup.seed2;
    ctx.seed3 = setup.seed3;
    ctx.kernel_mask = setup.kernel_mask;
    ctx.size = setup.size;  // the per-kernel size
    ctx.iterations = 1;
    uint8_t* blocks[4] = {};
    size_t offsets[4] = {};
    for (int j = 1; j <= 3; ++j) {
        offsets[j] = reinterpret_cast<uintptr_t>(setup.blocks[j]) & 15u;
        blocks[j] = static_cast<uint8_t*>(portable_malloc(offsets[j] + ctx.size));
        if (blocks[j] == nullptr) {
            fail("out of memory");
        }
        ASAN_POISON_MEMORY_REGION(blocks[j], offsets[j]);
        ctx.blocks[j] = blocks[j] + offsets[j];
        memset(ctx.blocks[j], fill, ctx.size);
    }
    briv_init_kernels(&ctx);
    check_matrix(ctx, ctx.blocks[2]);
    iterate(&ctx);
    check_list(ctx, ctx.blocks[1]);
    for (int j = 1; j <= 3; ++j) {
        ASAN_UNPOISON_MEMORY_REGION(blocks[j], offsets[j]);
        portable_free(blocks[j]);
    }
    return ctx;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The report goes nowhere; libFuzzer writes to standard error.
    if (freopen("/dev/null", "w", stdout) == nullptr) {
        fail("cannot redirect standard output");
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Arguments args(data, size);
    run_context contexts[default_num_contexts] = {};
    run_context& ctx = contexts[0];
    briv_read_params(&ctx, args.argc(), args.argv.data());
    check(ctx.kernel_mask != 0, "kernel mask 0 was not replaced by the default");
    check(ctx.size != 0, "size 0 was not replaced by the default");

    const int32_t size_param = get_seed_args(7, args.argc(), args.argv.data());
    const setup_result expected = expected_setup(ctx, size_param);
    const setup_result setup = briv_setup(&ctx, size_param);
    check(setup == expected, "setup decided otherwise than its limits say");
    if (setup != SETUP_OK) {
        char message[160] = {};
        FILE* line = fmemopen(message, sizeof message - 1, "w");
        check(line != nullptr, "no memory stream for the refusal line");
        briv_print_refusal(setup, &ctx, args.argc() > 7 ? args.argv[7] : "", line);
        fclose(line);
        check(strncmp(message, "brivalex: ", 10) == 0, "a refusal message without the program name");
        return 0;
    }

    const uint32_t region = ctx.size;
    uint8_t* const area = ctx.blocks[0];
    check(ctx.blocks[1] == area && ctx.blocks[2] == area + region && ctx.blocks[3] == area + 2 * region,
          "the regions are not back to back");
    check_matrix(ctx, ctx.blocks[2]);

    ctx.iterations = 1;
    iterate(&ctx);
    check_list(ctx, ctx.blocks[1]);
    check_known(ctx);
    const uint16_t seedcrc = briv_seedcrc(&ctx);
    const int run_kind = briv_run_kind(seedcrc);
    check(run_kind >= -1 && run_kind < NUM_RUN_KINDS, "run kind out of range");
    briv_report(contexts, default_num_contexts, seedcrc, run_kind, 0);

    const uint8_t fill = size > 0 ? data[size - 1] : 0xa5;
    const run_context apart = run_in_separate_blocks(ctx, fill);
    check(apart.matrix.N == ctx.matrix.N, "the matrix dimension depends on where the region lies");
    check(apart.crc == ctx.crc && apart.crclist == ctx.crclist && apart.crcmatrix == ctx.crcmatrix &&
              apart.crcstate == ctx.crcstate,
          "the checksums depend on where the regions lie");

    portable_free(ctx.blocks[0]);
    return 0;
}
