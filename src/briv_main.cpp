// Benchmark driver: parameters, setup, calibration, the timed batch,
// validation against the built-in checksums and the report.
#include <stdio.h>
#include <string.h>

#include "brivalex.h"
#include "briv_kernels.h"
#include "briv_portme.h"
#include "briv_text.h"

namespace briv {

namespace {

// The five standard parameter sets as validation and the report use them,
// one row of briv_standard_sets.def each, in run-kind order.
struct standard_set {
    briv_text line;    // the run-kind line
    uint16_t seedcrc;  // the seed checksum that names the set
    uint16_t crclist;  // the known checksums of every batch
    uint16_t crcmatrix;
    uint16_t crcstate;
};

// The run-kind lines are constant texts (briv_text.h).
#define BRIV_STANDARD_SET(kind, name, seeds, size, line, ...) const char run_kind_line_##kind[] BRIV_TEXT_STORAGE = line;
#include "briv_standard_sets.def"
#undef BRIV_STANDARD_SET

#define BRIV_STANDARD_SET(kind, name, seeds, size, line, seedcrc, crclist, crcmatrix, crcstate, crcfinal10, \
                          kernel_size) \
    {run_kind_line_##kind, seedcrc, crclist, crcmatrix, crcstate},
const standard_set standard_sets[] = {
#include "briv_standard_sets.def"
};
#undef BRIV_STANDARD_SET

// Each row sits at the index of its run kind.
#define BRIV_STANDARD_SET(kind, ...) kind,
constexpr int standard_set_kinds[] = {
#include "briv_standard_sets.def"
};
#undef BRIV_STANDARD_SET

constexpr bool rows_in_run_kind_order()
{
    for (int i = 0; i < NUM_RUN_KINDS; ++i) {
        if (standard_set_kinds[i] != i) {
            return false;
        }
    }
    return true;
}
static_assert(sizeof standard_sets / sizeof standard_sets[0] == NUM_RUN_KINDS &&
                  sizeof standard_set_kinds / sizeof standard_set_kinds[0] == NUM_RUN_KINDS,
              "briv_standard_sets.def has one row per run kind");
static_assert(rows_in_run_kind_order(), "briv_standard_sets.def lists the sets in run-kind order");

const uint32_t default_work_area = 2000;
// The largest work area: the low 16 bits of the size parameter without the top bit.
const uint32_t max_work_area = 32767;

}  // namespace

void briv_read_params(run_context* ctx, int argc, char* argv[])
{
    ctx->seed1 = static_cast<int16_t>(get_seed_args(1, argc, argv));
    ctx->seed2 = static_cast<int16_t>(get_seed_args(2, argc, argv));
    ctx->seed3 = static_cast<int16_t>(get_seed_args(3, argc, argv));
    ctx->iterations = static_cast<uint32_t>(get_seed_args(4, argc, argv));
    ctx->kernel_mask = static_cast<uint32_t>(get_seed_args(5, argc, argv));
    if (ctx->kernel_mask == 0) {
        ctx->kernel_mask = KERNEL_ALL;
    }

    // The seed defaults: an empty command line gives the performance seeds
    // 0, 0, 0x66, and a lone "1" the validation seeds 0x3415, 0x3415, 0x66.
    // Both compare the stored 16-bit values, so 65536 counts as 0 and 65537 as 1.
    if (ctx->seed1 == 0 && ctx->seed2 == 0 && ctx->seed3 == 0) {
        ctx->seed3 = 0x66;
    }
    if (ctx->seed1 == 1 && ctx->seed2 == 0 && ctx->seed3 == 0) {
        ctx->seed1 = 0x3415;
        ctx->seed2 = 0x3415;
        ctx->seed3 = 0x66;
    }

    // Position 6 is never read. The size keeps the low 16 bits of its
    // parameter, widened with their sign.
    const int16_t size = static_cast<int16_t>(get_seed_args(7, argc, argv));
    ctx->size = size == 0 ? default_work_area : static_cast<uint32_t>(static_cast<int32_t>(size));
}

namespace {

uint32_t selected_kernels(uint32_t mask)
{
    return (mask & KERNEL_LIST ? 1u : 0u) + (mask & KERNEL_MATRIX ? 1u : 0u) +
           (mask & KERNEL_STATE ? 1u : 0u);
}

}  // namespace

// Every iteration runs the list pass, which evaluates its items through the
// matrix and state workloads, so a run needs all three kernels built and every
// region at least as large as the list kernel needs. A size parameter the
// program cannot honour is refused rather than cut to its low 16 bits.
setup_result briv_check_params(const run_context* ctx, int32_t size_param)
{
    if ((ctx->kernel_mask & KERNEL_ALL) != KERNEL_ALL) {
        return SETUP_BAD_MASK;
    }
    if (size_param < 0) {
        return SETUP_NEGATIVE;
    }
    if (size_param > static_cast<int32_t>(max_work_area) || ctx->size > max_work_area) {
        return SETUP_TOO_LARGE;
    }
    if (ctx->size / selected_kernels(ctx->kernel_mask) < LIST_MIN_REGION) {
        return SETUP_TOO_SMALL;
    }
    return SETUP_OK;
}

void briv_divide_work_area(run_context* ctx)
{
    const uint32_t n = selected_kernels(ctx->kernel_mask);
    ctx->errors = 0;
    ctx->size = n == 0 ? 0 : ctx->size / n;
    uint32_t e = 0;
    for (uint32_t j = 0; j < 3; ++j) {
        if (ctx->kernel_mask & (1u << j)) {
            ctx->blocks[1 + j] = ctx->blocks[0] + e * ctx->size;
            ++e;
        }
    }
}

int32_t briv_matrix_seed(int16_t seed1, int16_t seed2)
{
    const uint32_t low = static_cast<uint32_t>(static_cast<int32_t>(seed1));
    const uint32_t high = static_cast<uint32_t>(static_cast<uint16_t>(seed2)) << 16;
    return static_cast<int32_t>(low | high);
}

void briv_init_kernels(run_context* ctx)
{
    ctx->list_root = briv_list_init(ctx->size, ctx->blocks[1], ctx->seed1);
    briv_init_matrix(ctx->size, ctx->blocks[2], briv_matrix_seed(ctx->seed1, ctx->seed2), &ctx->matrix);
    briv_init_state(ctx->size, ctx->seed1, ctx->blocks[3]);
}

setup_result briv_setup_contexts(run_context* contexts, uint32_t count, int32_t size_param)
{
    run_context* first = &contexts[0];
    const setup_result check = briv_check_params(first, size_param);
    if (check != SETUP_OK) {
        return check;
    }
    const uint32_t work_area = first->size;  // before the division
    for (uint32_t i = 0; i < count; ++i) {
        run_context* ctx = &contexts[i];
        ctx->seed1 = first->seed1;
        ctx->seed2 = first->seed2;
        ctx->seed3 = first->seed3;
        ctx->iterations = first->iterations;
        ctx->kernel_mask = first->kernel_mask;
        ctx->size = work_area;
        ctx->blocks[0] = static_cast<uint8_t*>(portable_malloc(work_area));
        if (ctx->blocks[0] == nullptr) {
            briv_release_contexts(contexts, i);
            first->size = work_area;  // the refusal names the work area asked for
            return SETUP_NO_MEMORY;
        }
        briv_divide_work_area(ctx);
        briv_init_kernels(ctx);
    }
    return SETUP_OK;
}

void briv_release_contexts(run_context* contexts, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        portable_free(contexts[i].blocks[0]);
        contexts[i].blocks[0] = nullptr;
    }
}

namespace {

// The size parameter as typed, for a refusal line: printable ASCII as it
// stands, every other byte as \xHH, cut off with "..." when it is long.
void quote_text(const char* text, char* buf, size_t len)
{
    static const char hex[] BRIV_TEXT_STORAGE = "0123456789abcdef";
    size_t n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        if (n + 8 >= len) {
            memcpy(buf + n, "...", 4);
            return;
        }
        if (*p >= 0x20 && *p < 0x7f && *p != '\\') {
            buf[n++] = static_cast<char>(*p);
        } else {
            buf[n++] = '\\';
            buf[n++] = 'x';
            buf[n++] = briv_text_byte(hex, *p >> 4);
            buf[n++] = briv_text_byte(hex, *p & 15u);
        }
    }
    buf[n] = '\0';
}

}  // namespace

void briv_print_refusal(setup_result why, const run_context* ctx, const char* size_text, FILE* stream)
{
    char text[48];
    quote_text(size_text, text, sizeof text);
    const long value = parseval(size_text);
    const unsigned long size = ctx->size;
    // The quoted text comes from RAM, so it is written apart from the formats
    // (whose %s take constant texts).
    if (why == SETUP_TOO_LARGE || why == SETUP_NEGATIVE || why == SETUP_TOO_SMALL) {
        BRIV_FPRINTF(stream, BRIV_TEXT("brivalex: work area size '"));
        fputs(text, stream);
    }
    switch (why) {
    case SETUP_BAD_MASK:
        BRIV_FPRINTF(stream,
                    BRIV_TEXT("brivalex: kernel mask %lu does not select all three kernels "
                              "(use 0, 7 or any mask with bits 0 to 2 set)\n"),
                    static_cast<unsigned long>(ctx->kernel_mask));
        break;
    case SETUP_TOO_LARGE:
        BRIV_FPRINTF(stream, BRIV_TEXT("' (%ld bytes) is too large (use a size of at most %lu)\n"), value,
                    static_cast<unsigned long>(max_work_area));
        break;
    case SETUP_NEGATIVE:
        BRIV_FPRINTF(stream, BRIV_TEXT("' (%ld) is negative (use a size from %lu to %lu)\n"), value,
                    static_cast<unsigned long>(3 * LIST_MIN_REGION), static_cast<unsigned long>(max_work_area));
        break;
    case SETUP_TOO_SMALL:
        BRIV_FPRINTF(stream, BRIV_TEXT("' (%lu byte%s) is too small (use a size of at least %lu)\n"), size,
                    size == 1 ? BRIV_TEXT("") : BRIV_TEXT("s"), static_cast<unsigned long>(3 * LIST_MIN_REGION));
        break;
    case SETUP_NO_MEMORY:
        BRIV_FPRINTF(stream,
                    BRIV_TEXT("brivalex: cannot allocate a work area of %lu bytes (free memory or use a smaller "
                              "size)\n"),
                    size);
        break;
    case SETUP_OK:
    default:
        BRIV_FPRINTF(stream, BRIV_TEXT("brivalex: no refusal\n"));
        break;
    }
}

namespace {

// The build identification lines of the report and of --version.
void print_build_lines()
{
    BRIV_PRINTF(BRIV_TEXT("Compiler version : %s\nCompiler flags   : %s\nMemory location  : %s\n"),
                briv_compiler_version, briv_compiler_flags, briv_memory_location);
}

}  // namespace

bool briv_help_or_version(int argc, char* argv[])
{
    if (argc != 2) {
        return false;
    }
    if (briv_text_equals(argv[1], BRIV_TEXT("--help")) || briv_text_equals(argv[1], BRIV_TEXT("-h"))) {
#if defined(BRIV_BOARD)
        // A board has no room for the whole text, nor a terminal to page it.
        briv_put_text(BRIV_TEXT("Usage: brivalex [SEED1 [SEED2 [SEED3 [ITERATIONS [MASK [UNUSED [SIZE]]]]]]] "
                                "(the manual page brivalex(1) tells more)\n"),
                      stdout);
#else
        briv_put_text(BRIV_TEXT("Usage: brivalex [SEED1 [SEED2 [SEED3 [ITERATIONS [MASK [UNUSED [SIZE]]]]]]]\n"
              "\n"
              "A self-validating processor benchmark: list, matrix and state workloads over\n"
              "one work area, timed over a batch of at least ten seconds and validated\n"
              "against built-in checksums. Every position is optional; 0 takes the default.\n"
              "\n"
              "  1-3  SEED1 SEED2 SEED3  seeds (default 0 0 0x66; a lone 1 gives the\n"
              "                         validation seeds 0x3415 0x3415 0x66)\n"
              "  4    ITERATIONS         iterations of the timed batch (default: calibrated\n"
              "                         to at least ten seconds)\n"
              "  5    MASK               kernels; 7, the default, selects all three\n"
              "  6                       not read\n"
              "  7    SIZE               work area in bytes, 360 to 32767 (default 2000)\n"
              "\n"
              "Numbers are decimal or 0x-hexadecimal, with an optional K (x1024) or M.\n"
              "\n"
              "The standard sets, whose results the program validates:\n"
              "  brivalex                      2K performance run (the score to report)\n"
              "  brivalex 1                    2K validation run\n"
              "  brivalex 0 0 0x66 0 0 0 6000  6k performance run\n"
              "  brivalex 1 0 0 0 0 0 6000     6k validation run\n"
              "  brivalex 8 8 8 0 0 0 1200     profile generation run\n"
              "\n"
              "Run and reporting rules: README.md (installed under share/doc/brivalex)\n"
              "and the manual page brivalex(1).\n"
              "\n"
              "  -h, --help     this text\n"
              "  --version      the version and the build identification\n"),
                      stdout);
#endif
        return true;
    }
    if (briv_text_equals(argv[1], BRIV_TEXT("--version"))) {
        BRIV_PRINTF(BRIV_TEXT("Brivalex 1.0\n"));
        print_build_lines();
        BRIV_PRINTF(BRIV_TEXT("Workload         : %s\n"), briv_workload_hash + briv_workload_hash_prefix);
        BRIV_PRINTF(BRIV_TEXT("Contexts         : %lu\n"), static_cast<unsigned long>(default_num_contexts));
        return true;
    }
    return false;
}

void iterate(run_context* ctx)
{
    ctx->crc = 0;
    ctx->crclist = 0;
    ctx->crcmatrix = 0;
    ctx->crcstate = 0;
    for (uint32_t i = 0; i < ctx->iterations; ++i) {
        uint16_t r = briv_bench_list(ctx, 1);
        ctx->crc = crcu16(r, ctx->crc);
        r = briv_bench_list(ctx, -1);
        ctx->crc = crcu16(r, ctx->crc);
        // The list checksum is crc after the first iteration: with the
        // standard sets every batch's first iteration computes the same
        // values, so this one can be compared with the known checksums.
        if (i == 0) {
            ctx->crclist = ctx->crc;
        }
    }
}

// The timed batch runs 1 + 10/d times the last calibration batch, d being its
// whole seconds (its ticks / 1000, at least 1), so that at the measured speed
// it lasts at least ten seconds. The multiplication wraps at 32 bits as the
// count does.
uint32_t briv_calibrated_iterations(uint32_t iterations, int64_t ticks)
{
    uint32_t d = 1;
    if (ticks / 1000 >= 4294967295) {
        d = 4294967295u;
    } else if (ticks >= 1000) {
        d = static_cast<uint32_t>(ticks / 1000);
    }
    return iterations * (1u + 10u / d);
}

uint16_t briv_seedcrc(const run_context* ctx)
{
    uint16_t seedcrc = crc16(ctx->seed1, 0);
    seedcrc = crc16(ctx->seed2, seedcrc);
    seedcrc = crc16(ctx->seed3, seedcrc);
    return crc16(static_cast<int16_t>(ctx->size), seedcrc);
}

int briv_run_kind(uint16_t seedcrc)
{
    for (int kind = 0; kind < NUM_RUN_KINDS; ++kind) {
        if (standard_sets[kind].seedcrc == seedcrc) {
            return kind;
        }
    }
    return RUN_KIND_NONE;
}

namespace {

// The three kernels as validation and the report see them, in report order.
struct kernel_checksum {
    uint32_t bit;                     // the kernel's kernel_mask bit
    briv_text name;                   // as the error line names it
    briv_text label;                  // the checksum line's label, padded to the colon
    uint16_t run_context::*checksum;  // the context's checksum of this kernel
    uint16_t standard_set::*known;    // its known value in a standard set
};

const char name_list[] BRIV_TEXT_STORAGE = "list";
const char name_matrix[] BRIV_TEXT_STORAGE = "matrix";
const char name_state[] BRIV_TEXT_STORAGE = "state";
const char label_list[] BRIV_TEXT_STORAGE = "crclist       ";
const char label_matrix[] BRIV_TEXT_STORAGE = "crcmatrix     ";
const char label_state[] BRIV_TEXT_STORAGE = "crcstate      ";

const kernel_checksum kernel_checksums[3] = {
    {KERNEL_LIST, name_list, label_list, &run_context::crclist, &standard_set::crclist},
    {KERNEL_MATRIX, name_matrix, label_matrix, &run_context::crcmatrix, &standard_set::crcmatrix},
    {KERNEL_STATE, name_state, label_state, &run_context::crcstate, &standard_set::crcstate},
};

bool is_standard(int run_kind)
{
    return run_kind >= 0 && run_kind < NUM_RUN_KINDS;
}

// The known checksum of kernel `k` in a standard run.
uint16_t known_checksum(const kernel_checksum& k, int run_kind)
{
    return standard_sets[run_kind].*k.known;
}

// Whether a selected kernel of a standard run computed other than its known checksum.
bool mismatches(const run_context* ctx, const kernel_checksum& k, int run_kind)
{
    return (ctx->kernel_mask & k.bit) != 0 && ctx->*k.checksum != known_checksum(k, run_kind);
}

}  // namespace

int16_t briv_validate(run_context* contexts, uint32_t count, int run_kind)
{
    if (!is_standard(run_kind)) {
        return 0;
    }
    int16_t total_errors = 0;
    for (uint32_t i = 0; i < count; ++i) {
        run_context* ctx = &contexts[i];
        ctx->errors = 0;
        for (const kernel_checksum& k : kernel_checksums) {
            if (mismatches(ctx, k, run_kind)) {
                ctx->errors = static_cast<int16_t>(ctx->errors + 1);
            }
        }
        total_errors = static_cast<int16_t>(total_errors + ctx->errors);
    }
    return total_errors;
}

namespace {

// Every integer of the report goes through one of these two; an unsigned long
// long holds each of them on every target.
void print_number(briv_text label, unsigned long long value)
{
    BRIV_PRINTF(BRIV_TEXT("%s: %llu\n"), label, value);
}

void print_checksum(unsigned long long context, briv_text label, uint16_t value)
{
    BRIV_PRINTF(BRIV_TEXT("[%llu]%s: 0x%04x\n"), context, label, static_cast<unsigned>(value));
}

void print_error_lines(const run_context* contexts, uint32_t count, int run_kind)
{
    for (uint32_t i = 0; i < count; ++i) {
        for (const kernel_checksum& k : kernel_checksums) {
            if (mismatches(&contexts[i], k, run_kind)) {
                BRIV_PRINTF(BRIV_TEXT("[%llu]ERROR! %s crc 0x%04x - should be 0x%04x\n"),
                            static_cast<unsigned long long>(i),
                       k.name, static_cast<unsigned>(contexts[i].*k.checksum),
                       static_cast<unsigned>(known_checksum(k, run_kind)));
            }
        }
    }
}

void print_checksum_lines(const run_context* contexts, uint32_t count)
{
    // Which kernels' lines appear follows context 0's mask.
    for (const kernel_checksum& k : kernel_checksums) {
        if (contexts[0].kernel_mask & k.bit) {
            for (uint32_t i = 0; i < count; ++i) {
                print_checksum(i, k.label, contexts[i].*k.checksum);
            }
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        print_checksum(i, BRIV_TEXT("crcfinal      "), contexts[i].crc);
    }
}

}  // namespace

namespace {

#if defined(__SIZEOF_DOUBLE__) && __SIZEOF_DOUBLE__ < 8
// A double narrower than 64 bits (avr-gcc's is a 32-bit float) cannot carry
// the report's seconds and rate to their six decimals: they are made from
// the integers instead, exactly, and the program needs no floating point.
#define BRIV_INTEGER_DECIMALS 1

// Prints num / den (den > 0) with six decimals, rounded to the nearest
// millionth (a half up), as "%f" prints such a value.
void print_decimal(unsigned long long num, unsigned long long den)
{
    unsigned long long whole = num / den;
    unsigned long millionths = static_cast<unsigned long>(((num % den) * 1000000u + den / 2) / den);
    if (millionths == 1000000u) {
        ++whole;
        millionths = 0;
    }
    BRIV_PRINTF(BRIV_TEXT("%llu.%06lu"), whole, millionths);
}
#endif

// The batch's seconds, ticks / 1000, after `label`, and a line end.
void print_seconds(briv_text label, int64_t ticks)
{
#if defined(BRIV_INTEGER_DECIMALS)
    BRIV_PRINTF(BRIV_TEXT("%s%s"), label, ticks < 0 ? BRIV_TEXT("-") : BRIV_TEXT(""));
    print_decimal(ticks < 0 ? 0u - static_cast<unsigned long long>(ticks) : static_cast<unsigned long long>(ticks),
                  1000u);
    BRIV_PRINTF(BRIV_TEXT("\n"));
#else
    BRIV_PRINTF(BRIV_TEXT("%s%f\n"), label, time_in_secs(ticks));
#endif
}

// Iterations per second of `iterations` in `ticks` (> 0) milliseconds.
void print_rate(uint32_t iterations, int64_t ticks)
{
#if defined(BRIV_INTEGER_DECIMALS)
    print_decimal(1000ull * iterations, static_cast<unsigned long long>(ticks));
#else
    BRIV_PRINTF(BRIV_TEXT("%f"), static_cast<double>(iterations) / time_in_secs(ticks));
#endif
}

}  // namespace

int16_t briv_report(run_context* contexts, uint32_t count, uint16_t seedcrc, int run_kind, int64_t ticks)
{
    const bool standard = is_standard(run_kind);
    int16_t total_errors = briv_validate(contexts, count, run_kind);

    if (standard) {
        BRIV_PRINTF(BRIV_TEXT("%s\n"), standard_sets[run_kind].line);
        print_error_lines(contexts, count, run_kind);
    }

    const run_context* first = &contexts[0];
    // Seconds are ticks / 1000: more than 0 and at least 10 are more than 0
    // and at least 10000 ticks.
    const uint32_t done = count * first->iterations;
    print_number(BRIV_TEXT("Brivalex Size    "), first->size);
    print_number(BRIV_TEXT("Total ticks      "), static_cast<unsigned long long>(ticks));
    print_seconds(BRIV_TEXT("Total time (secs): "), ticks);
    if (ticks > 0) {
        BRIV_PRINTF(BRIV_TEXT("Iterations/Sec   : "));
        print_rate(done, ticks);
        BRIV_PRINTF(BRIV_TEXT("\n"));
    }
    if (ticks < 10000) {
        BRIV_PRINTF(BRIV_TEXT("ERROR! Must execute for at least 10 secs for a valid result!\n"));
        ++total_errors;
    }
    print_number(BRIV_TEXT("Iterations       "), static_cast<unsigned long long>(count) * first->iterations);
    print_build_lines();
    BRIV_PRINTF(BRIV_TEXT("seedcrc          : 0x%04x\n"), static_cast<unsigned>(seedcrc));
    print_checksum_lines(contexts, count);

    if (total_errors > 0) {
        // A short batch of seeds that match no standard set counts as an error too.
        BRIV_PRINTF(BRIV_TEXT("Errors detected\n"));
    } else if (!standard) {
        BRIV_PRINTF(BRIV_TEXT("Cannot validate operation for these seed values, please compare with results "
                                      "on a known platform.\n"));
    } else {
        BRIV_PRINTF(BRIV_TEXT("Correct operation validated. See README.md for run and reporting rules.\n"));
        if (run_kind == RUN_2K_PERFORMANCE) {
            BRIV_PRINTF(BRIV_TEXT("Brivalex 1.0 : "));
            print_rate(done, ticks);
            BRIV_PRINTF(BRIV_TEXT(" / %s %s / %s"), briv_compiler_version, briv_compiler_flags, mem_name[1]);
            // A score of several contexts never passes for one of a single core.
            if (count > 1) {
                BRIV_PRINTF(BRIV_TEXT(" / %lu contexts"), static_cast<unsigned long>(count));
            }
            BRIV_PRINTF(BRIV_TEXT("\n"));
        }
    }
    return total_errors;
}

}  // namespace briv

#ifndef BRIVALEX_NO_MAIN
namespace briv {
namespace {

#if BRIV_NUM_CONTEXTS > 1
// The records of a parallel batch, each on cache lines of its own: the
// kernels write a record's checksums all through the batch, and records side
// by side would keep taking lines from their neighbours. They are copied in
// before the threads start and back after the batch has been timed, so that
// nothing but the contexts' work lies between the two clock reads.
struct alignas(context_separation) own_record {
    run_context ctx;
};
own_record own_records[default_num_contexts];

void iterate_context(void* records, uint32_t i)
{
    iterate(&static_cast<own_record*>(records)[i].ctx);
}
#endif

// One batch of every context, between the two clock reads.
bool timed_batch(run_context* contexts)
{
#if BRIV_NUM_CONTEXTS > 1
    for (uint32_t i = 0; i < default_num_contexts; ++i) {
        own_records[i].ctx = contexts[i];
    }
    const bool ran = portable_parallel_batch(default_num_contexts, iterate_context, own_records);
    for (uint32_t i = 0; i < default_num_contexts; ++i) {
        contexts[i] = own_records[i].ctx;
    }
    return ran;
#else
    start_time();
    iterate(&contexts[0]);
    stop_time();
    return true;
#endif
}

void set_iterations(run_context* contexts, uint32_t iterations)
{
    for (uint32_t i = 0; i < default_num_contexts; ++i) {
        contexts[i].iterations = iterations;
    }
}

// Ends a run that cannot go on, after its one line on standard error.
int refuse(port_state* port)
{
    portable_fini(port);
    return 1;
}

}  // namespace
}  // namespace briv

int main(int argc, char* argv[])
{
    using namespace briv;

    if (briv_help_or_version(argc, argv)) {
        return 0;
    }

    run_context contexts[default_num_contexts] = {};
    run_context* ctx = &contexts[0];

    portable_init(&ctx->port, &argc, argv);
    briv_read_params(ctx, argc, argv);

    const setup_result setup = briv_setup_contexts(contexts, default_num_contexts, get_seed_args(7, argc, argv));
    if (setup != SETUP_OK) {
        briv_print_refusal(setup, ctx, argc > 7 ? argv[7] : "", stderr);
        return refuse(&ctx->port);
    }

    // Calibration times whole batches of all contexts, so that the timed
    // batch lasts its ten seconds under the same load.
    bool ran = true;
    if (ctx->iterations == 0) {
        // Until a batch lasts a second: 1000 ticks.
        briv_ticks took;
        uint32_t iterations = 1;
        do {
            iterations *= 10u;
            set_iterations(contexts, iterations);
            ran = timed_batch(contexts);
            took = get_time();
        } while (ran && took < 1000);
        set_iterations(contexts, briv_calibrated_iterations(iterations, took));
    }
    ran = ran && timed_batch(contexts);
    if (!ran) {
        briv_release_contexts(contexts, default_num_contexts);
        BRIV_FPRINTF(stderr, BRIV_TEXT("brivalex: cannot start the threads of %lu contexts\n"),
                    static_cast<unsigned long>(default_num_contexts));
        return refuse(&ctx->port);
    }
    const briv_ticks ticks = get_time();

    const uint16_t seedcrc = briv_seedcrc(ctx);
    briv_report(contexts, default_num_contexts, seedcrc, briv_run_kind(seedcrc), ticks);

    briv_release_contexts(contexts, default_num_contexts);
    portable_fini(&ctx->port);
    return 0;
}
#endif
