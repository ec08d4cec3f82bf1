// Benchmark driver: parameters, setup, calibration, the timed batch,
// validation against the built-in checksums and the report.
#include <stdio.h>

#include "brivalex.h"
#include "briv_portme.h"

// Known checksums of the five standard parameter sets, by run kind.
const uint16_t list_known_crc[NUM_RUN_KINDS] = {0xd4b0, 0x3340, 0x6a79, 0xe714, 0xe3c1};
const uint16_t matrix_known_crc[NUM_RUN_KINDS] = {0xbe52, 0x1199, 0x5608, 0x1fd7, 0x0747};
const uint16_t state_known_crc[NUM_RUN_KINDS] = {0x5e47, 0x39bf, 0xe5a4, 0x8e3a, 0x8d84};

const uint16_t run_kind_seedcrc[NUM_RUN_KINDS] = {0x8a02, 0x7b05, 0x4eaf, 0xe9f5, 0x18f2};
const char* const run_kind_line[NUM_RUN_KINDS] = {
    "6k performance run parameters for brivalex.",
    "6k validation run parameters for brivalex.",
    "Profile generation run parameters for brivalex.",
    "2K performance run parameters for brivalex.",
    "2K validation run parameters for brivalex.",
};

static const uint32_t default_work_area = 2000;
// The largest work area: the low 16 bits of the size parameter without the top bit.
static const uint32_t max_work_area = 32767;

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

static uint32_t selected_kernels(uint32_t mask)
{
    return (mask & KERNEL_LIST ? 1u : 0u) + (mask & KERNEL_MATRIX ? 1u : 0u) +
           (mask & KERNEL_STATE ? 1u : 0u);
}

// Every iteration runs the list pass, which evaluates its items through the
// matrix and state workloads, so a run needs all three kernels built and every
// region at least as large as the list kernel needs.
setup_result briv_check_params(const run_context* ctx)
{
    if ((ctx->kernel_mask & KERNEL_ALL) != KERNEL_ALL) {
        return SETUP_BAD_MASK;
    }
    if (ctx->size > max_work_area) {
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

setup_result briv_setup(run_context* ctx)
{
    const setup_result check = briv_check_params(ctx);
    if (check != SETUP_OK) {
        return check;
    }
    ctx->blocks[0] = static_cast<uint8_t*>(portable_malloc(ctx->size));
    if (ctx->blocks[0] == nullptr) {
        return SETUP_NO_MEMORY;
    }
    briv_divide_work_area(ctx);
    briv_init_kernels(ctx);
    return SETUP_OK;
}

void briv_refusal_message(setup_result why, const run_context* ctx, char* buf, size_t len)
{
    const unsigned long size = ctx->size;
    switch (why) {
    case SETUP_BAD_MASK:
        snprintf(buf, len, "brivalex: kernel mask %lu does not select all three kernels (use 0 or 7)",
                 static_cast<unsigned long>(ctx->kernel_mask));
        break;
    case SETUP_TOO_LARGE:
        snprintf(buf, len, "brivalex: work area of %lu bytes is too large (use a size of at most %lu)", size,
                 static_cast<unsigned long>(max_work_area));
        break;
    case SETUP_TOO_SMALL:
        snprintf(buf, len, "brivalex: work area of %lu bytes is too small (use a size of at least %lu)", size,
                 static_cast<unsigned long>(3 * LIST_MIN_REGION));
        break;
    case SETUP_NO_MEMORY:
        snprintf(buf, len, "brivalex: cannot allocate a work area of %lu bytes (free memory or use a smaller size)",
                 size);
        break;
    case SETUP_OK:
    default:
        snprintf(buf, len, "brivalex: no refusal");
        break;
    }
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
// whole seconds (at least 1), so that at the measured speed it lasts at least
// ten seconds. The multiplication wraps at 32 bits as the count does.
uint32_t briv_calibrated_iterations(uint32_t iterations, double secs)
{
    uint32_t d = 1;
    if (secs >= 4294967295.0) {
        d = 4294967295u;
    } else if (secs >= 1.0) {
        d = static_cast<uint32_t>(secs);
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
        if (run_kind_seedcrc[kind] == seedcrc) {
            return kind;
        }
    }
    return RUN_KIND_NONE;
}

// The three kernels as validation and the report see them, in report order.
struct kernel_checksum {
    uint32_t bit;                    // the kernel's kernel_mask bit
    const char* name;                // as the error line names it
    const char* label;               // the checksum line's label, padded to the colon
    uint16_t run_context::*checksum; // the context's checksum of this kernel
    const uint16_t* known;           // its known values, by run kind
};

static const kernel_checksum kernel_checksums[3] = {
    {KERNEL_LIST, "list", "crclist       ", &run_context::crclist, list_known_crc},
    {KERNEL_MATRIX, "matrix", "crcmatrix     ", &run_context::crcmatrix, matrix_known_crc},
    {KERNEL_STATE, "state", "crcstate      ", &run_context::crcstate, state_known_crc},
};

static bool is_standard(int run_kind)
{
    return run_kind >= 0 && run_kind < NUM_RUN_KINDS;
}

// Whether a selected kernel of a standard run computed other than its known checksum.
static bool mismatches(const run_context* ctx, const kernel_checksum& k, int run_kind)
{
    return (ctx->kernel_mask & k.bit) != 0 && ctx->*k.checksum != k.known[run_kind];
}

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
    return static_cast<int16_t>(total_errors + check_data_types());
}

// Every integer of the report goes through one of these two; an unsigned long
// long holds each of them on every target.
static void print_number(const char* label, unsigned long long value)
{
    printf("%s: %llu\n", label, value);
}

static void print_checksum(unsigned long long context, const char* label, uint16_t value)
{
    printf("[%llu]%s: 0x%04x\n", context, label, static_cast<unsigned>(value));
}

static void print_error_lines(const run_context* contexts, uint32_t count, int run_kind)
{
    for (uint32_t i = 0; i < count; ++i) {
        for (const kernel_checksum& k : kernel_checksums) {
            if (mismatches(&contexts[i], k, run_kind)) {
                printf("[%llu]ERROR! %s crc 0x%04x - should be 0x%04x\n", static_cast<unsigned long long>(i),
                       k.name, static_cast<unsigned>(contexts[i].*k.checksum),
                       static_cast<unsigned>(k.known[run_kind]));
            }
        }
    }
}

static void print_checksum_lines(const run_context* contexts, uint32_t count)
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
        print_checksum(i, "crcfinal      ", contexts[i].crc);
    }
}

int16_t briv_report(run_context* contexts, uint32_t count, uint16_t seedcrc, int run_kind, int64_t ticks)
{
    const bool standard = is_standard(run_kind);
    int16_t total_errors = briv_validate(contexts, count, run_kind);

    if (standard) {
        puts(run_kind_line[run_kind]);
        print_error_lines(contexts, count, run_kind);
    }

    const run_context* first = &contexts[0];
    const double secs = time_in_secs(ticks);
    const double per_sec = secs > 0 ? static_cast<double>(count * first->iterations) / secs : 0.0;
    print_number("Brivalex Size    ", first->size);
    print_number("Total ticks      ", static_cast<unsigned long long>(ticks));
    printf("Total time (secs): %f\n", secs);
    if (secs > 0) {
        printf("Iterations/Sec   : %f\n", per_sec);
    }
    if (secs < 10.0) {
        puts("ERROR! Must execute for at least 10 secs for a valid result!");
        ++total_errors;
    }
    print_number("Iterations       ", static_cast<unsigned long long>(count) * first->iterations);
    printf("Compiler version : %s\n", briv_compiler_version);
    printf("Compiler flags   : %s\n", briv_compiler_flags);
    printf("Memory location  : %s\n", briv_memory_location);
    printf("seedcrc          : 0x%04x\n", static_cast<unsigned>(seedcrc));
    print_checksum_lines(contexts, count);

    if (total_errors > 0) {
        // A short batch of seeds that match no standard set counts as an error too.
        puts("Errors detected");
    } else if (!standard) {
        puts("Cannot validate operation for these seed values, please compare with results on a known platform.");
    } else {
        puts("Correct operation validated. See README.md for run and reporting rules.");
        if (run_kind == RUN_2K_PERFORMANCE) {
            printf("Brivalex 1.0 : %f / %s %s", per_sec, briv_compiler_version, briv_compiler_flags);
            printf(" / %s", mem_name[1]);
            printf("\n");
        }
    }
    return total_errors;
}

#ifndef BRIVALEX_NO_MAIN
int main(int argc, char* argv[])
{
    run_context contexts[default_num_contexts] = {};
    run_context* ctx = &contexts[0];

    portable_init(&ctx->port, &argc, argv);
    briv_read_params(ctx, argc, argv);

    const setup_result setup = briv_setup(ctx);
    if (setup != SETUP_OK) {
        char message[160];
        briv_refusal_message(setup, ctx, message, sizeof message);
        fprintf(stderr, "%s\n", message);
        portable_fini(&ctx->port);
        return 1;
    }

    if (ctx->iterations == 0) {
        double secs;
        ctx->iterations = 1;
        do {
            ctx->iterations *= 10u;
            start_time();
            iterate(ctx);
            stop_time();
            secs = time_in_secs(get_time());
        } while (secs < 1.0);
        ctx->iterations = briv_calibrated_iterations(ctx->iterations, secs);
    }

    start_time();
    iterate(ctx);
    stop_time();
    const briv_ticks ticks = get_time();

    const uint16_t seedcrc = briv_seedcrc(ctx);
    briv_report(contexts, default_num_contexts, seedcrc, briv_run_kind(seedcrc), ticks);

    portable_free(ctx->blocks[0]);
    portable_fini(&ctx->port);
    return 0;
}
#endif
