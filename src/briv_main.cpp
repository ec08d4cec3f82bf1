// Benchmark driver: parameters, setup, calibration, the timed batch,
// validation against the built-in checksums and the report.
#include <inttypes.h>
#include <stdio.h>

#include "brivalex.h"
#include "briv_portme.h"

// Known checksums of the five standard parameter sets, by run kind.
const uint16_t list_known_crc[NUM_RUN_KINDS] = {0xd4b0, 0x3340, 0x6a79, 0xe714, 0xe3c1};
const uint16_t matrix_known_crc[NUM_RUN_KINDS] = {0xbe52, 0x1199, 0x5608, 0x1fd7, 0x0747};
const uint16_t state_known_crc[NUM_RUN_KINDS] = {0x5e47, 0x39bf, 0xe5a4, 0x8e3a, 0x8d84};

static const uint16_t run_kind_seedcrc[NUM_RUN_KINDS] = {0x8a02, 0x7b05, 0x4eaf, 0xe9f5, 0x18f2};
static const char* const run_kind_line[NUM_RUN_KINDS] = {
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
setup_result briv_setup(run_context* ctx)
{
    if ((ctx->kernel_mask & KERNEL_ALL) != KERNEL_ALL) {
        return SETUP_BAD_MASK;
    }
    if (ctx->size > max_work_area) {
        return SETUP_TOO_LARGE;
    }
    const uint32_t n = selected_kernels(ctx->kernel_mask);
    if (ctx->size / n < LIST_MIN_REGION) {
        return SETUP_TOO_SMALL;
    }
    ctx->blocks[0] = static_cast<uint8_t*>(portable_malloc(ctx->size));
    if (ctx->blocks[0] == nullptr) {
        return SETUP_NO_MEMORY;
    }
    ctx->errors = 0;
    ctx->size /= n;

    uint32_t e = 0;
    for (uint32_t j = 0; j < 3; ++j) {
        if (ctx->kernel_mask & (1u << j)) {
            ctx->blocks[1 + j] = ctx->blocks[0] + e * ctx->size;
            ++e;
        }
    }

    ctx->list_root = briv_list_init(ctx->size, ctx->blocks[1], ctx->seed1);
    // Low half seed1, high half seed2; a negative seed1 fills the high half with ones.
    const uint32_t matrix_seed = static_cast<uint32_t>(static_cast<int32_t>(ctx->seed1)) |
                                 (static_cast<uint32_t>(static_cast<uint16_t>(ctx->seed2)) << 16);
    briv_init_matrix(ctx->size, ctx->blocks[2], static_cast<int32_t>(matrix_seed), &ctx->matrix);
    briv_init_state(ctx->size, ctx->seed1, ctx->blocks[3]);
    return SETUP_OK;
}

void briv_refusal_message(setup_result why, const run_context* ctx, char* buf, size_t len)
{
    switch (why) {
    case SETUP_BAD_MASK:
        snprintf(buf, len, "brivalex: kernel mask %" PRIu32 " does not select all three kernels (use 0 or 7)",
                 ctx->kernel_mask);
        break;
    case SETUP_TOO_LARGE:
        snprintf(buf, len, "brivalex: work area of %" PRIu32 " bytes is too large (use a size of at most %" PRIu32
                 ")", ctx->size, max_work_area);
        break;
    case SETUP_TOO_SMALL:
        snprintf(buf, len, "brivalex: work area of %" PRIu32 " bytes is too small (use a size of at least %" PRIu32
                 ")", ctx->size, 3 * LIST_MIN_REGION);
        break;
    case SETUP_NO_MEMORY:
        snprintf(buf, len, "brivalex: cannot allocate a work area of %" PRIu32
                 " bytes (free memory or use a smaller size)", ctx->size);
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
        if (i == 0) {
            ctx->crclist = ctx->crc;
        }
    }
}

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
    return -1;
}

int16_t briv_report(run_context* contexts, uint16_t seedcrc, int run_kind, int64_t ticks)
{
    const bool standard = run_kind >= 0 && run_kind < NUM_RUN_KINDS;
    int16_t total_errors = 0;

    if (standard) {
        puts(run_kind_line[run_kind]);
        for (uint32_t i = 0; i < default_num_contexts; ++i) {
            run_context* ctx = &contexts[i];
            ctx->errors = 0;
            if ((ctx->kernel_mask & KERNEL_LIST) && ctx->crclist != list_known_crc[run_kind]) {
                printf("[%u]ERROR! list crc 0x%04x - should be 0x%04x\n", i, ctx->crclist,
                       list_known_crc[run_kind]);
                ++ctx->errors;
            }
            if ((ctx->kernel_mask & KERNEL_MATRIX) && ctx->crcmatrix != matrix_known_crc[run_kind]) {
                printf("[%u]ERROR! matrix crc 0x%04x - should be 0x%04x\n", i, ctx->crcmatrix,
                       matrix_known_crc[run_kind]);
                ++ctx->errors;
            }
            if ((ctx->kernel_mask & KERNEL_STATE) && ctx->crcstate != state_known_crc[run_kind]) {
                printf("[%u]ERROR! state crc 0x%04x - should be 0x%04x\n", i, ctx->crcstate,
                       state_known_crc[run_kind]);
                ++ctx->errors;
            }
            total_errors = static_cast<int16_t>(total_errors + ctx->errors);
        }
        total_errors = static_cast<int16_t>(total_errors + check_data_types());
    }

    const run_context* first = &contexts[0];
    const double secs = time_in_secs(ticks);
    printf("Brivalex Size    : %lu\n", static_cast<unsigned long>(first->size));
    printf("Total ticks      : %" PRIu64 "\n", static_cast<uint64_t>(ticks));
    printf("Total time (secs): %f\n", secs);
    const uint32_t iterations = default_num_contexts * first->iterations;
    const double per_sec = secs > 0 ? static_cast<double>(iterations) / secs : 0.0;
    if (secs > 0) {
        printf("Iterations/Sec   : %f\n", per_sec);
    }
    if (secs < 10.0) {
        puts("ERROR! Must execute for at least 10 secs for a valid result!");
        ++total_errors;
    }
    printf("Iterations       : %" PRIu64 "\n",
           static_cast<uint64_t>(default_num_contexts) * static_cast<uint64_t>(first->iterations));
    printf("Compiler version : %s\n", briv_compiler_version);
    printf("Compiler flags   : %s\n", briv_compiler_flags);
    printf("Memory location  : %s\n", briv_memory_location);
    printf("seedcrc          : 0x%04x\n", seedcrc);
    if (first->kernel_mask & KERNEL_LIST) {
        for (uint32_t i = 0; i < default_num_contexts; ++i) {
            printf("[%d]crclist       : 0x%04x\n", static_cast<int>(i), contexts[i].crclist);
        }
    }
    if (first->kernel_mask & KERNEL_MATRIX) {
        for (uint32_t i = 0; i < default_num_contexts; ++i) {
            printf("[%d]crcmatrix     : 0x%04x\n", static_cast<int>(i), contexts[i].crcmatrix);
        }
    }
    if (first->kernel_mask & KERNEL_STATE) {
        for (uint32_t i = 0; i < default_num_contexts; ++i) {
            printf("[%d]crcstate      : 0x%04x\n", static_cast<int>(i), contexts[i].crcstate);
        }
    }
    for (uint32_t i = 0; i < default_num_contexts; ++i) {
        printf("[%d]crcfinal      : 0x%04x\n", static_cast<int>(i), contexts[i].crc);
    }

    if (total_errors > 0) {
        // A short batch of seeds that match no standard set counts as an error too.
        puts("Errors detected");
    } else if (!standard) {
        puts("Cannot validate operation for these seed values, please compare with results on a known platform.");
    } else {
        puts("Correct operation validated. See README.md for run and reporting rules.");
        if (run_kind == 3) {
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
    briv_report(contexts, seedcrc, briv_run_kind(seedcrc), ticks);

    portable_free(ctx->blocks[0]);
    portable_fini(&ctx->port);
    return 0;
}
#endif
