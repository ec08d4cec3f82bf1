// Timings of the pieces of one benchmark iteration on the default 2K setup
// (seeds 0, 0, 0x66, a 2000-byte work area): the list pass with and without its
// value sort, one matrix pass, one state pass, one checksum fold and one whole
// iteration.
//
//   cmake -S . -B build-bench -DBRIVALEX_BENCHMARKS=ON
//   cmake --build build-bench --target brivalex_bench
//   ./build-bench/bench/brivalex_bench
#include <benchmark/benchmark.h>

#include "brivalex.h"
#include "briv_kernels.h"
#include "briv_portme.h"
#include "briv_test_support.h"

namespace {

// The context of a program run without arguments, set up as the program does
// it; the work area is released at the end of the scope.
class DefaultRun {
public:
    DefaultRun()
    {
        static char prog[] = "brivalex";
        char* argv[] = {prog, nullptr};
        briv_read_params(&ctx_, 1, argv);
        setup_ = briv_setup(&ctx_, 0);
    }
    ~DefaultRun()
    {
        if (setup_ == SETUP_OK) {
            portable_free(ctx_.blocks[0]);
        }
    }
    DefaultRun(const DefaultRun&) = delete;
    DefaultRun& operator=(const DefaultRun&) = delete;

    // False, with the benchmark marked as failed, when setup refused the run.
    bool ready(benchmark::State& state)
    {
        if (setup_ != SETUP_OK) {
            state.SkipWithError("setup of the default run failed");
            return false;
        }
        return true;
    }

    run_context* ctx() { return &ctx_; }

private:
    run_context ctx_ = {};
    setup_result setup_ = SETUP_OK;
};

// A timing is only worth reporting when the data it ran on still gives the
// built-in checksums: one more iteration after the timed loop must validate.
void check_still_valid(benchmark::State& state, run_context* ctx)
{
    ctx->iterations = 1;
    iterate(ctx);
    const StandardSet& known = standard_set(RUN_2K_PERFORMANCE);
    if (ctx->crclist != known.crclist || ctx->crcmatrix != known.crcmatrix || ctx->crcstate != known.crcstate) {
        state.SkipWithError("the kernels' data no longer give the built-in checksums");
    }
}

// The list pass of an iteration's first half: searches, the value sort (which
// evaluates every item through the matrix and state passes), remove and
// restore, and the index sort.
void BM_list_pass_value_sort(benchmark::State& state)
{
    DefaultRun run;
    if (!run.ready(state)) {
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(briv_bench_list(run.ctx(), 1));
    }
    check_still_valid(state, run.ctx());
}
BENCHMARK(BM_list_pass_value_sort);

// The list pass of an iteration's second half, without the value sort.
void BM_list_pass_no_value_sort(benchmark::State& state)
{
    DefaultRun run;
    if (!run.ready(state)) {
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(briv_bench_list(run.ctx(), -1));
    }
    check_still_valid(state, run.ctx());
}
BENCHMARK(BM_list_pass_no_value_sort);

// One matrix pass as an item of type 1 and operand 1 runs it (value 17).
void BM_matrix_pass(benchmark::State& state)
{
    DefaultRun run;
    if (!run.ready(state)) {
        return;
    }
    uint16_t crc = 0;
    for (auto _ : state) {
        crc = briv_bench_matrix(&run.ctx()->matrix, 17, crc);
        benchmark::DoNotOptimize(crc);
    }
    check_still_valid(state, run.ctx());
}
BENCHMARK(BM_matrix_pass);

// One state pass with the smallest step an item gives (0x22).
void BM_state_pass(benchmark::State& state)
{
    DefaultRun run;
    if (!run.ready(state)) {
        return;
    }
    run_context* ctx = run.ctx();
    uint16_t crc = 0;
    for (auto _ : state) {
        crc = briv_bench_state(ctx->size, ctx->blocks[3], ctx->seed1, ctx->seed2, 0x22, crc);
        benchmark::DoNotOptimize(crc);
    }
    check_still_valid(state, ctx);
}
BENCHMARK(BM_state_pass);

// One 16-bit fold into a running checksum, as iterate folds a pass result.
void BM_crc_fold(benchmark::State& state)
{
    uint16_t value = 0x1234;
    uint16_t crc = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(value);
        crc = crcu16(value, crc);
        benchmark::DoNotOptimize(crc);
    }
}
BENCHMARK(BM_crc_fold);

// One whole iteration: both list passes with their folds.
void BM_iteration(benchmark::State& state)
{
    DefaultRun run;
    if (!run.ready(state)) {
        return;
    }
    run_context* ctx = run.ctx();
    ctx->iterations = 1;
    for (auto _ : state) {
        iterate(ctx);
        benchmark::DoNotOptimize(ctx->crc);
    }
    check_still_valid(state, ctx);
}
BENCHMARK(BM_iteration);

} // namespace

BENCHMARK_MAIN();
