// Brivalex driver: the command-line parameters, the setup of the contexts'
// work areas and kernels, the timed batch, validation and the report. It
// runs the kernels of briv_kernels.h and reaches the platform only through
// the port layer (briv_portme.h).
#ifndef BRIVALEX_H
#define BRIVALEX_H

#include <stddef.h>
#include <stdint.h>

#include "briv_kernels.h"

namespace briv {

// Kernel selection bits of run_context::kernel_mask (higher bits are ignored).
enum : uint32_t {
    KERNEL_LIST = 1,
    KERNEL_MATRIX = 2,
    KERNEL_STATE = 4,
    KERNEL_ALL = KERNEL_LIST | KERNEL_MATRIX | KERNEL_STATE
};

// Parameters: the number syntax of the command line, and the value at a
// position of it (0 when the command line is shorter).
int32_t parseval(const char* text);
int32_t get_seed_args(int position, int argc, char* argv[]);

// The run kind names a standard parameter set by its row in
// briv_standard_sets.def; RUN_KIND_NONE stands for seeds of no standard set.
enum run_kind_id : int {
    RUN_KIND_NONE = -1,
    RUN_6K_PERFORMANCE = 0,
    RUN_6K_VALIDATION = 1,
    RUN_PROFILE_GENERATION = 2,
    RUN_2K_PERFORMANCE = 3,
    RUN_2K_VALIDATION = 4,
    NUM_RUN_KINDS = 5
};

// Why setup refuses a run; SETUP_OK when the kernels are built.
enum setup_result {
    SETUP_OK = 0,
    SETUP_BAD_MASK,    // kernel_mask does not select all three kernels
    SETUP_TOO_LARGE,   // the size parameter is above 32767
    SETUP_NEGATIVE,    // the size parameter is negative
    SETUP_TOO_SMALL,   // a kernel region below LIST_MIN_REGION bytes
    SETUP_NO_MEMORY    // the heap cannot supply the work area
};

// Positional parameters 1 to 5 and 7 with their defaults into ctx; ctx->size
// holds the whole work area's size afterwards.
void briv_read_params(run_context* ctx, int argc, char* argv[]);
// Whether the parameters give a run the kernels support, before anything is
// allocated: all three kernels selected, a size parameter (its whole parsed
// value, `size_param`) from 0 to 32767, and regions of at least
// LIST_MIN_REGION bytes each.
setup_result briv_check_params(const run_context* ctx, int32_t size_param);
// Divides the work area at blocks[0] among the selected kernels: ctx->size
// becomes the per-kernel size and blocks[1..3] the regions, back to back.
void briv_divide_work_area(run_context* ctx);
// The matrix seed: seed1 sign-extended in the low half, OR'd with seed2 in
// the high half (a negative seed1 fills the high half with ones).
int32_t briv_matrix_seed(int16_t seed1, int16_t seed2);
// Builds the list, the matrices and the number text in blocks[1..3], each
// region ctx->size (the per-kernel size) bytes long.
void briv_init_kernels(run_context* ctx);
// The whole setup of contexts 0 to count - 1: the check of context 0's
// parameters; then, for every context, those parameters, a work area of its
// own from the port layer, its division and the kernels' data. When a work
// area cannot be had, those already taken are released and the run is
// refused; nothing is allocated when the check refuses.
setup_result briv_setup_contexts(run_context* contexts, uint32_t count, int32_t size_param);
// Releases the work areas of contexts 0 to count - 1.
void briv_release_contexts(run_context* contexts, uint32_t count);
// briv_print_refusal, which writes the refusal line of a result other than
// SETUP_OK, is declared with the printing in briv_text.h: it takes a stream,
// and this header stays free of <stdio.h> for the kernel modules.
// Prints the usage (`--help`, `-h`) or the version and build identification
// (`--version`) when that is the only argument, and returns true; returns
// false, printing nothing, for any other command line.
bool briv_help_or_version(int argc, char* argv[]);
// One batch of ctx->iterations iterations.
void iterate(run_context* ctx);
// The timed batch's count after a calibration batch of `iterations` took
// `ticks` milliseconds.
uint32_t briv_calibrated_iterations(uint32_t iterations, int64_t ticks);
uint16_t briv_seedcrc(const run_context* ctx);
// A run_kind_id: the standard set whose seed checksum this is, or RUN_KIND_NONE.
int briv_run_kind(uint16_t seedcrc);
// Compares the checksums of contexts 0 to count - 1 with the known ones of a
// standard run and sets each context's `errors`; prints nothing. Returns the
// mismatches of all contexts; 0 for RUN_KIND_NONE.
int16_t briv_validate(run_context* contexts, uint32_t count, int run_kind);
// Validates, then prints the run-kind line, the error lines, the report lines,
// the verdict and, for a validated 2K performance run, the performance line.
// Returns the error total, which counts a batch shorter than ten seconds too.
int16_t briv_report(run_context* contexts, uint32_t count, uint16_t seedcrc, int run_kind, int64_t ticks);

}  // namespace briv

#endif
