// Brivalex: the records shared by all modules, the kernel entry points and the
// CRC-16 accumulators.
//
// This header uses nothing but the fixed-width integer and size types, so the
// kernel modules that include it build without a hosted standard library.
#ifndef BRIVALEX_H
#define BRIVALEX_H

#include <stddef.h>
#include <stdint.h>

// ---------------------------------------------------------------------------
// Kernel selection bits of run_context::kernel_mask (higher bits are ignored).
enum : uint32_t {
    KERNEL_LIST = 1,
    KERNEL_MATRIX = 2,
    KERNEL_STATE = 4,
    KERNEL_ALL = KERNEL_LIST | KERNEL_MATRIX | KERNEL_STATE
};

// ---------------------------------------------------------------------------
// Port layer record, one per context: 1 after portable_init, 0 after portable_fini.
struct port_state {
    uint8_t port_id;
};

// ---------------------------------------------------------------------------
// List kernel records.
//
// data bits 0-2: type (0 state workload, 1 matrix workload, 2-7 the word itself),
// bits 3-6: operand, bit 7: cached flag (bits 0-6 then hold the cached value),
// bits 8-15: the byte the low byte is rebuilt from.
struct list_item {
    int16_t data;
    int16_t idx;
};

struct list_node {
    list_node* next;
    list_item* item;
};

// Every node slot of the list region is 16 bytes on every target, so the region
// layout and the number of slots are the same whatever the pointer width.
constexpr uint32_t LIST_NODE_SLOT = 16;
constexpr uint32_t LIST_ITEM_SLOT = 4;
// Bytes per list element in the count formula (one node slot and one item slot).
constexpr uint32_t LIST_ELEMENT_BYTES = LIST_NODE_SLOT + LIST_ITEM_SLOT;
// The smallest list region that gives the list pass the three nodes it needs.
constexpr uint32_t LIST_MIN_REGION = 120;

static_assert(sizeof(list_item) == LIST_ITEM_SLOT, "a list item must fill its 4-byte slot");
static_assert(sizeof(list_node) <= LIST_NODE_SLOT, "a list node must fit its 16-byte slot");

// ---------------------------------------------------------------------------
// Matrix kernel record: N x N matrices, row-major, inside the matrix region.
struct matrix_params {
    uint32_t N;
    int16_t* A;
    int16_t* B;
    int32_t* C;
};

// ---------------------------------------------------------------------------
// The per-context record of one benchmark run.
struct run_context {
    int16_t seed1;
    int16_t seed2;
    int16_t seed3;
    uint8_t* blocks[4];   // 0 work area, 1 list, 2 matrix, 3 state region
    // The size of the whole work area from the parameters until setup divides
    // it; from then on the size of each kernel's region (what the report's
    // "Size" line, the seed checksum and the kernels use).
    uint32_t size;
    uint32_t iterations;
    uint32_t kernel_mask;
    list_node* list_root;
    matrix_params matrix;
    uint16_t crc;
    uint16_t crclist;
    uint16_t crcmatrix;
    uint16_t crcstate;
    int16_t errors;
    port_state port;
};

// ---------------------------------------------------------------------------
// CRC-16 accumulators (reflected polynomial 0xA001, no inversion), computed
// bit by bit. Multi-byte values are folded low byte first.
uint16_t crcu8(uint8_t data, uint16_t crc);
uint16_t crcu16(uint16_t newval, uint16_t crc);
uint16_t crc16(int16_t newval, uint16_t crc);
uint16_t crcu32(uint32_t newval, uint16_t crc);

// ---------------------------------------------------------------------------
// Parameters and the data-type check.
int32_t parseval(const char* text);
int32_t get_seed_args(int position, int argc, char* argv[]);
uint8_t check_data_types(void);

// ---------------------------------------------------------------------------
// List kernel.
typedef int32_t (*list_cmp)(list_item* a, list_item* b, run_context* ctx);

list_node* briv_list_insert_new(list_node* insert_point, const list_item* info,
                                uint8_t** node_free, uint8_t** item_free,
                                const uint8_t* node_end, const uint8_t* item_end);
list_node* briv_list_remove(list_node* item);
list_node* briv_list_undo_remove(list_node* item_removed, list_node* item_modified);
list_node* briv_list_find(list_node* list, const list_item* info);
list_node* briv_list_reverse(list_node* list);
void copy_info(list_item* to, const list_item* from);
list_node* briv_list_mergesort(list_node* list, list_cmp cmp, run_context* ctx);
// The index order of the list sort. With a null context (the index sort that
// closes every list pass, and the list construction) it also rebuilds the low
// byte of both items from their high byte, which clears a cached value; with a
// context it only compares.
int32_t cmp_idx(list_item* a, list_item* b, run_context* ctx);
// Returns null for a region below LIST_MIN_REGION bytes, where no usable list fits.
list_node* briv_list_init(uint32_t size, uint8_t* region, int16_t seed);
int16_t calc_func(int16_t* data, run_context* ctx);
int32_t cmp_complex(list_item* a, list_item* b, run_context* ctx);
uint16_t briv_bench_list(run_context* ctx, int16_t start_idx);

// ---------------------------------------------------------------------------
// Matrix kernel.
uint32_t briv_init_matrix(uint32_t size, uint8_t* region, int32_t seed, matrix_params* p);
void matrix_add_const(uint32_t N, int16_t* A, int16_t val);
void matrix_mul_const(uint32_t N, int32_t* C, const int16_t* A, int16_t val);
void matrix_mul_vect(uint32_t N, int32_t* C, const int16_t* A, const int16_t* B);
void matrix_mul_matrix(uint32_t N, int32_t* C, const int16_t* A, const int16_t* B);
void matrix_mul_matrix_bitextract(uint32_t N, int32_t* C, const int16_t* A, const int16_t* B);
int16_t matrix_sum(uint32_t N, const int32_t* C, int16_t clipval);
uint16_t matrix_test(uint32_t N, int32_t* C, int16_t* A, const int16_t* B, int16_t val);
uint16_t briv_bench_matrix(matrix_params* p, int16_t seed, uint16_t crc);

// ---------------------------------------------------------------------------
// State kernel.
enum scan_state : uint8_t {
    SCAN_START = 0,
    SCAN_INVALID = 1,
    SCAN_SIGN = 2,
    SCAN_EXP_MARK = 3,
    SCAN_INTEGER = 4,
    SCAN_FLOAT = 5,
    SCAN_EXP_SIGN = 6,
    SCAN_SCIENTIFIC = 7,
    SCAN_NUM_STATES = 8
};

extern const char* const intpat[4];
extern const char* const floatpat[4];
extern const char* const scipat[4];
extern const char* const errpat[4];

void briv_init_state(uint32_t size, int16_t seed, uint8_t* region);
// Scans one field from *cursor. The text ends at a 0x00 byte or at `end`
// (one past the region's last byte), whichever comes first: the end of the
// region reads as a 0x00 byte, so a scan never leaves its region.
scan_state briv_state_transition(const uint8_t** cursor, const uint8_t* end,
                                 uint32_t* transition_tally);
uint16_t briv_bench_state(uint32_t size, uint8_t* region, int16_t seed1, int16_t seed2,
                          int16_t step, uint16_t crc);

// ---------------------------------------------------------------------------
// Driver.

// The run kind names a standard parameter set by its index in the tables of
// known checksums; RUN_KIND_NONE stands for seeds of no standard set.
enum run_kind_id : int {
    RUN_KIND_NONE = -1,
    RUN_6K_PERFORMANCE = 0,
    RUN_6K_VALIDATION = 1,
    RUN_PROFILE_GENERATION = 2,
    RUN_2K_PERFORMANCE = 3,
    RUN_2K_VALIDATION = 4,
    NUM_RUN_KINDS = 5
};
extern const uint16_t list_known_crc[NUM_RUN_KINDS];
extern const uint16_t matrix_known_crc[NUM_RUN_KINDS];
extern const uint16_t state_known_crc[NUM_RUN_KINDS];
extern const uint16_t run_kind_seedcrc[NUM_RUN_KINDS];
extern const char* const run_kind_line[NUM_RUN_KINDS];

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
// The setup of one context.
inline setup_result briv_setup(run_context* ctx, int32_t size_param)
{
    return briv_setup_contexts(ctx, 1, size_param);
}
// Releases the work areas of contexts 0 to count - 1.
void briv_release_contexts(run_context* contexts, uint32_t count);
// The refusal line for a result other than SETUP_OK, without its line end;
// `size_text` is the size parameter as typed ("" when absent).
void briv_refusal_message(setup_result why, const run_context* ctx, const char* size_text, char* buf, size_t len);
// Prints the usage (`--help`, `-h`) or the version and build identification
// (`--version`) when that is the only argument, and returns true; returns
// false, printing nothing, for any other command line.
bool briv_help_or_version(int argc, char* argv[]);
// One batch of ctx->iterations iterations.
void iterate(run_context* ctx);
// The timed batch's count after a calibration batch of `iterations` took `secs`.
uint32_t briv_calibrated_iterations(uint32_t iterations, double secs);
uint16_t briv_seedcrc(const run_context* ctx);
// A run_kind_id: the standard set whose seed checksum this is, or RUN_KIND_NONE.
int briv_run_kind(uint16_t seedcrc);
// Compares the checksums of contexts 0 to count - 1 with the known ones of a
// standard run and sets each context's `errors`; prints nothing. Returns the
// mismatches of all contexts plus the data-type faults; 0 for RUN_KIND_NONE.
int16_t briv_validate(run_context* contexts, uint32_t count, int run_kind);
// Validates, then prints the run-kind line, the error lines, the report lines,
// the verdict and, for a validated 2K performance run, the performance line.
// Returns the error total, which counts a batch shorter than ten seconds too.
int16_t briv_report(run_context* contexts, uint32_t count, uint16_t seedcrc, int run_kind, int64_t ticks);

#endif
