// Brivalex kernels: the records the list, matrix and state workloads work
// on, their entry points and the CRC-16 accumulators that every checksum
// passes through.
//
// This header needs nothing but the fixed-width integer and size types, and
// nothing of the driver or the port layer's functions, so the kernel modules
// that include it build without a hosted standard library.
#ifndef BRIV_KERNELS_H
#define BRIV_KERNELS_H

#include <stddef.h>
#include <stdint.h>

// Placement new, with which the kernels build their records in place inside
// their regions: from <new> where the toolchain has a C++ library, and the
// same one-line operators here where it has none (the RISC-V picolibc
// toolchain, avr-g++).
#if defined(__has_include)
#if __has_include(<new>)
#define BRIV_HAVE_NEW_HEADER 1
#endif
#endif
#if defined(BRIV_HAVE_NEW_HEADER)
#include <new>
#else
inline void* operator new(size_t, void* place) noexcept
{
    return place;
}
inline void* operator new[](size_t, void* place) noexcept
{
    return place;
}
#endif

namespace briv {

// The fixed widths the kernels' arithmetic and the region layout rely on.
static_assert(sizeof(uint8_t) == 1 && sizeof(uint16_t) == 2 && sizeof(uint32_t) == 4 && sizeof(uint64_t) == 8,
              "the kernels need 8-, 16-, 32- and 64-bit types of 1, 2, 4 and 8 bytes");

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
// The port layer's record, one per context: 1 after portable_init, 0 after
// portable_fini. Nothing but the port layer reads or writes it.
struct port_state {
    uint8_t port_id;
};

// ---------------------------------------------------------------------------
// The per-context record of one benchmark run: the parameters the driver
// reads, the kernels' regions and records, and the checksums they compute.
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
    uint32_t kernel_mask;  // KERNEL_* bits (brivalex.h)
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

}  // namespace briv

#endif
