// Matrix kernel: two N x N matrices of signed 16-bit values and one of signed
// 32-bit results, built inside the matrix region; the five matrix operations,
// the summary walk and the matrix pass.
//
// All wrapping arithmetic is done in unsigned types and converted back to the
// signed width at the end, so nothing here overflows a signed type. The module
// calls no library function; placement new (from briv_kernels.h) is the only
// thing it takes from the language's library, and it is inline.
#include "briv_kernels.h"

namespace briv {

namespace {

// Two's complement readings of unsigned bit patterns.
inline int16_t as_s16(uint32_t bits)
{
    return static_cast<int16_t>(static_cast<uint16_t>(bits));
}

inline int32_t as_s32(uint32_t bits)
{
    return static_cast<int32_t>(bits);
}

// The exact product of two sign-extended 16-bit values (at most 2^30 in
// magnitude, so it always fits), as a 32-bit pattern ready for wrapping sums.
inline uint32_t product_bits(int16_t a, int16_t b)
{
    return static_cast<uint32_t>(static_cast<int32_t>(a) * static_cast<int32_t>(b));
}

// Bytes from `region` up to its first address that is a multiple of 4 (0 to 3).
inline uint32_t align_gap(const uint8_t* region)
{
    const uintptr_t low = reinterpret_cast<uintptr_t>(region) & 3u;
    return static_cast<uint32_t>((4u - low) & 3u);
}

// The largest N with 8 * N * N strictly below `size`; 0 for a size of 0.
// 8 * N * N < size is N * N <= (size - 1) / 8, which keeps every product
// below 2^29 for any 32-bit size, so 32-bit arithmetic gives the true
// dimension.
uint32_t dimension_for(uint32_t size)
{
    if (size == 0) {
        return 0;
    }
    const uint32_t bound = (size - 1u) / 8u;
    uint32_t i = 1;
    while (i * i <= bound) {
        ++i;
    }
    return i - 1u;
}

} // namespace

uint32_t briv_init_matrix(uint32_t size, uint8_t* region, int32_t seed, matrix_params* p)
{
    uint32_t N = dimension_for(size);
    const uint32_t gap = align_gap(region);

    // The dimension only keeps 8*N*N below the size; the rounding gap in front
    // of A can take up to 3 more bytes. When gap and matrices together do not
    // fit (regions of 8*N*N + 1 or + 2 bytes at an unaligned start), one
    // dimension less does: it frees at least 8 bytes.
    // (8*N*N is below the size, and the size is at least 9 when N is not 0,
    // so neither side wraps.)
    if (N > 0 && 8u * N * N > size - gap) {
        --N;
    }

    const uint32_t count = N * N;
    if (count == 0) {
        // Empty matrices: all three stand at the rounded start, or nowhere
        // when the rounded start lies past the region's end (a region of 0 to
        // 2 bytes at an unaligned start). Nothing is written.
        int16_t* start = nullptr;
        int32_t* start32 = nullptr;
        if (gap <= size) {
            void* at = region + gap;
            start = new (at) int16_t[0];
            start32 = new (at) int32_t[0];
        }
        p->N = 0;
        p->A = start;
        p->B = start;
        p->C = start32;
        return 0;
    }

    // A at the rounded start; B directly behind A; C directly behind B, which
    // is already a multiple of 4 because A is and A and B take 4*N*N bytes.
    uint8_t* const a_bytes = region + gap;
    uint8_t* const b_bytes = a_bytes + 2u * count;
    uint8_t* const c_bytes = b_bytes + 2u * count;
    int16_t* const A = new (static_cast<void*>(a_bytes)) int16_t[count];
    int16_t* const B = new (static_cast<void*>(b_bytes)) int16_t[count];
    // C is only placed: it keeps whatever the region held until a pass writes it.
    int32_t* const C = new (static_cast<void*>(c_bytes)) int32_t[count];

    int32_t s = (seed == 0) ? 1 : seed;
    uint32_t order = 1;
    for (uint32_t i = 0; i < N; ++i) {
        for (uint32_t j = 0; j < N; ++j) {
            // Signed 32-bit product wrapping on overflow, then the remainder
            // truncated toward zero (sign of the product, not a mask).
            const int32_t product = as_s32(static_cast<uint32_t>(s) * order);
            s = product % 65536;
            const uint32_t b = (static_cast<uint32_t>(s) + order) & 0xffffu;
            B[i * N + j] = as_s16(b);
            A[i * N + j] = static_cast<int16_t>((b + order) & 0xffu);
            ++order;
        }
    }

    p->N = N;
    p->A = A;
    p->B = B;
    p->C = C;
    return N;
}

// Every operation visits rows i and columns j from 0 to N - 1, and element
// (i, j) of a matrix is element i * N + j of its array. The sums of products
// start from 0 and wrap at 32 bits.
void matrix_add_const(uint32_t N, int16_t* A, int16_t val)
{
    for (uint32_t i = 0; i < N; ++i) {
        for (uint32_t j = 0; j < N; ++j) {
            const uint32_t a = static_cast<uint16_t>(A[i * N + j]);
            A[i * N + j] = as_s16(a + static_cast<uint16_t>(val));
        }
    }
}

void matrix_mul_const(uint32_t N, int32_t* C, const int16_t* A, int16_t val)
{
    for (uint32_t i = 0; i < N; ++i) {
        for (uint32_t j = 0; j < N; ++j) {
            C[i * N + j] = as_s32(product_bits(A[i * N + j], val));
        }
    }
}

// The vector is B's first row; only C[0] to C[N - 1] are written.
void matrix_mul_vect(uint32_t N, int32_t* C, const int16_t* A, const int16_t* B)
{
    for (uint32_t i = 0; i < N; ++i) {
        uint32_t sum = 0;
        for (uint32_t j = 0; j < N; ++j) {
            sum += product_bits(A[i * N + j], B[j]);
        }
        C[i] = as_s32(sum);
    }
}

void matrix_mul_matrix(uint32_t N, int32_t* C, const int16_t* A, const int16_t* B)
{
    for (uint32_t i = 0; i < N; ++i) {
        for (uint32_t j = 0; j < N; ++j) {
            uint32_t sum = 0;
            for (uint32_t k = 0; k < N; ++k) {
                sum += product_bits(A[i * N + k], B[k * N + j]);
            }
            C[i * N + j] = as_s32(sum);
        }
    }
}

void matrix_mul_matrix_bitextract(uint32_t N, int32_t* C, const int16_t* A, const int16_t* B)
{
    for (uint32_t i = 0; i < N; ++i) {
        for (uint32_t j = 0; j < N; ++j) {
            uint32_t sum = 0;
            for (uint32_t k = 0; k < N; ++k) {
                // Bits 2-5 times bits 5-11 of the two's complement product;
                // the unsigned shift reads the same bits as an arithmetic one.
                const uint32_t t = product_bits(A[i * N + k], B[k * N + j]);
                sum += ((t >> 2) & 0xfu) * ((t >> 5) & 0x7fu);
            }
            C[i * N + j] = as_s32(sum);
        }
    }
}

// One row-major walk; prev carries over from the end of a row to the start
// of the next.
int16_t matrix_sum(uint32_t N, const int32_t* C, int16_t clipval)
{
    int32_t total = 0;
    int32_t prev = 0;
    uint16_t result = 0;
    for (uint32_t i = 0; i < N; ++i) {
        for (uint32_t j = 0; j < N; ++j) {
            const int32_t cur = C[i * N + j];
            total = as_s32(static_cast<uint32_t>(total) + static_cast<uint32_t>(cur));
            if (total > clipval) {
                result = static_cast<uint16_t>(result + 10u);
                total = 0;
            } else if (cur > prev) {
                result = static_cast<uint16_t>(result + 1u);
            }
            prev = cur;
        }
    }
    return as_s16(result);
}

uint16_t matrix_test(uint32_t N, int32_t* C, int16_t* A, const int16_t* B, int16_t val)
{
    // -4096 + (val & 0x0fff): always negative.
    const int16_t clip = as_s16(0xf000u | static_cast<uint16_t>(val));

    matrix_add_const(N, A, val);
    matrix_mul_const(N, C, A, val);
    uint16_t crc = crc16(matrix_sum(N, C, clip), 0);
    // Only C[0..N-1] change; the summary also reads the products left behind.
    matrix_mul_vect(N, C, A, B);
    crc = crc16(matrix_sum(N, C, clip), crc);
    matrix_mul_matrix(N, C, A, B);
    crc = crc16(matrix_sum(N, C, clip), crc);
    matrix_mul_matrix_bitextract(N, C, A, B);
    crc = crc16(matrix_sum(N, C, clip), crc);

    // The addition undone with the negated parameter, exactly, also where it
    // wrapped.
    matrix_add_const(N, A, as_s16(0x10000u - static_cast<uint16_t>(val)));
    return crc;
}

uint16_t briv_bench_matrix(matrix_params* p, int16_t seed, uint16_t crc)
{
    const uint16_t r = matrix_test(p->N, p->C, p->A, p->B, seed);
    // All 16 bits of the pass result, low byte first.
    return crcu16(r, crc);
}

}  // namespace briv
