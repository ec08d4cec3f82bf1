// Unit tests of the matrix kernel: construction, the five operations, the
// summary walk and the matrix pass.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "briv_kernels.h"

using namespace briv;

namespace {

constexpr uint8_t FILL = 0xA5;
constexpr uint32_t GUARD = 16;

uintptr_t addr(const void* p)
{
    return reinterpret_cast<uintptr_t>(p);
}

// A matrix region of `size` bytes whose first multiple of 4 lies `gap` bytes
// in (0 to 3), with FILL-ed guard bytes on both sides, so that anything the
// kernel writes outside the region shows up.
struct Region {
    std::vector<uint8_t> buf;
    uint8_t* start;
    uint32_t size;

    Region(uint32_t region_size, uint32_t gap)
        : buf(region_size + 3 * GUARD, FILL), start(nullptr), size(region_size)
    {
        const uint32_t base_low = static_cast<uint32_t>(addr(buf.data()) & 3u);
        // start + gap must be a multiple of 4.
        const uint32_t lead = GUARD + ((4u - base_low - gap) & 3u);
        start = buf.data() + lead;
    }

    uint8_t* end() const { return start + size; }

    bool outside_untouched() const
    {
        for (const uint8_t* p = buf.data(); p < start; ++p) {
            if (*p != FILL) return false;
        }
        for (const uint8_t* p = end(); p < buf.data() + buf.size(); ++p) {
            if (*p != FILL) return false;
        }
        return true;
    }
};

std::vector<int16_t> copy_of(const int16_t* m, uint32_t count)
{
    return std::vector<int16_t>(m, m + count);
}

// ---------------------------------------------------------------------------
// Construction

TEST(MatrixInit, DimensionIsLargestWithEightNSquaredBelowSize)
{
    struct Case {
        uint32_t size;
        uint32_t n;
    };
    const Case cases[] = {
        {0, 0},    {1, 0},   {8, 0},   {9, 1},     {32, 1},     {33, 2},   {72, 2},
        {73, 3},   {128, 3}, {129, 4}, {400, 7},   {666, 9},    {2000, 15},
        {80000, 99}, {80001, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Region r(c.size, 0);
        matrix_params p{};
        EXPECT_EQ(briv_init_matrix(c.size, r.start, 0, &p), c.n);
        EXPECT_EQ(p.N, c.n);
    }
}

TEST(MatrixInit, BuildsThreeByThreeFromSeedZeroAndOneAlike)
{
    const int16_t want_b[9] = {2, 4, 9, 28, 125, 726, 5047, -25208, -30327};
    const int16_t want_a[9] = {3, 6, 12, 32, 130, 220, 190, 144, 146};
    for (int32_t seed : {0, 1}) {
        SCOPED_TRACE(seed);
        Region r(100, 0);
        matrix_params p{};
        ASSERT_EQ(briv_init_matrix(100, r.start, seed, &p), 3u);
        EXPECT_EQ(addr(p.A), addr(r.start));
        EXPECT_EQ(addr(p.B) - addr(p.A), 18u);
        EXPECT_EQ(addr(p.C) - addr(p.A), 36u);
        for (int k = 0; k < 9; ++k) {
            EXPECT_EQ(p.A[k], want_a[k]) << "A[" << k << "]";
            EXPECT_EQ(p.B[k], want_b[k]) << "B[" << k << "]";
        }
        // Nothing beyond the 72 bytes of the matrices is written.
        for (uint32_t k = 72; k < 100; ++k) {
            EXPECT_EQ(r.start[k], FILL) << "byte " << k;
        }
        EXPECT_TRUE(r.outside_untouched());
    }
}

TEST(MatrixInit, NegativeSeedInOneByOne)
{
    Region r(9, 0);
    matrix_params p{};
    ASSERT_EQ(briv_init_matrix(9, r.start, -5, &p), 1u);
    EXPECT_EQ(p.B[0], -4);
    EXPECT_EQ(p.A[0], 253);
}

TEST(MatrixInit, UnalignedStartRoundsUpToMultipleOfFour)
{
    // 666 bytes: N = 9 whatever the gap, the matrices take 648 bytes after A.
    for (uint32_t gap = 0; gap < 4; ++gap) {
        SCOPED_TRACE(gap);
        Region r(666, gap);
        matrix_params p{};
        ASSERT_EQ(briv_init_matrix(666, r.start, 0, &p), 9u);
        EXPECT_EQ(addr(p.A), addr(r.start) + gap);
        EXPECT_EQ(addr(p.A) % 4, 0u);
        EXPECT_EQ(addr(p.B), addr(p.A) + 162);
        EXPECT_EQ(addr(p.C), addr(p.A) + 324);
        EXPECT_EQ(addr(p.C) % 4, 0u);
        // First and last elements, as from an aligned start.
        EXPECT_EQ(p.A[0], 3);
        EXPECT_EQ(p.B[0], 2);
        EXPECT_EQ(p.A[80], 162);
        EXPECT_EQ(p.B[80], 81);
    }
    // The 2K runs' matrix region starts 2 bytes past a multiple of 4: the
    // matrices end 650 bytes into it.
    Region r(666, 2);
    matrix_params p{};
    briv_init_matrix(666, r.start, 0, &p);
    EXPECT_EQ(addr(p.C + 81), addr(r.start) + 650);
}

TEST(MatrixInit, RoundingGapNeverPushesMatricesPastRegionEnd)
{
    // A region of 8*N*N + extra bytes keeps dimension N unless the gap in
    // front of A is larger than `extra`; then it gets N - 1.
    struct Case {
        uint32_t size;
        uint32_t gap;
        uint32_t n;
    };
    const Case cases[] = {
        // 8*1 + 1, + 2, + 3
        {9, 0, 1},   {9, 1, 1},   {9, 2, 0},   {9, 3, 0},
        {10, 0, 1},  {10, 2, 1},  {10, 3, 0},  {11, 3, 1},
        // 8*4 + 1, + 2, + 3
        {33, 0, 2},  {33, 1, 2},  {33, 2, 1},  {33, 3, 1},
        {34, 1, 2},  {34, 2, 2},  {34, 3, 1},  {35, 3, 2},
        // 8*81 + 1, + 2
        {649, 1, 9}, {649, 2, 8}, {649, 3, 8}, {650, 2, 9}, {650, 3, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " gap " << c.gap);
        Region r(c.size, c.gap);
        matrix_params p{};
        ASSERT_EQ(briv_init_matrix(c.size, r.start, 0, &p), c.n);
        ASSERT_EQ(p.N, c.n);
        EXPECT_EQ(addr(p.A), addr(r.start) + c.gap);
        const uint32_t count = c.n * c.n;
        if (count > 0) {
            EXPECT_EQ(addr(p.B), addr(p.A) + 2 * count);
            EXPECT_EQ(addr(p.C), addr(p.A) + 4 * count);
            EXPECT_LE(addr(p.C + count), addr(r.end()));
        }
        // A pass writes all of C; it must stay inside the region.
        briv_bench_matrix(&p, 0x11, 0);
        EXPECT_TRUE(r.outside_untouched());
        for (uint8_t* b = r.start; b < r.start + c.gap; ++b) {
            EXPECT_EQ(*b, FILL);
        }
    }
}

TEST(MatrixInit, TinyRegionsHaveEmptyMatricesAndWriteNothing)
{
    for (uint32_t size = 0; size <= 8; ++size) {
        for (uint32_t gap = 0; gap < 4; ++gap) {
            SCOPED_TRACE(testing::Message() << "size " << size << " gap " << gap);
            Region r(size, gap);
            matrix_params p{1234, nullptr, nullptr, nullptr};
            EXPECT_EQ(briv_init_matrix(size, r.start, 7, &p), 0u);
            EXPECT_EQ(p.N, 0u);
            if (gap <= size) {
                // All three at the rounded start, which lies inside the
                // region or at its end.
                EXPECT_EQ(addr(p.A), addr(r.start) + gap);
            } else {
                // The rounded start would lie past the region's end.
                EXPECT_EQ(p.A, nullptr);
            }
            EXPECT_EQ(p.B, p.A);
            EXPECT_EQ(addr(p.C), addr(p.A));
            EXPECT_EQ(matrix_test(p.N, p.C, p.A, p.B, 0x11), 0u);
            EXPECT_EQ(briv_bench_matrix(&p, 0x11, 0xabcd), 0x2f15u);
            for (uint8_t b : r.buf) {
                ASSERT_EQ(b, FILL);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Summary walk

TEST(MatrixSum, CountsRisesBelowClipAndTensAbove)
{
    struct Case {
        const char* what;
        uint32_t n;
        std::vector<int32_t> c;
        int16_t clip;
        int16_t want;
    };
    const int32_t MIN32 = INT32_MIN;
    const Case cases[] = {
        {"one rise below the clip", 2, {-5000, 100, -5000, -5000}, -4096, 1},
        {"total equal to the clip counts no 10", 1, {-4096}, -4096, 0},
        {"total just above the clip", 1, {-4095}, -4096, 10},
        {"every total above the clip", 2, {1, 2, 3, 4}, -4096, 40},
        {"equal neighbours are no rise", 2, {-5000, -5000, -5000, -5000}, -4096, 0},
        {"prev carries over into the next row", 2, {-5000, -6000, -5000, -5000}, -4096, 1},
        {"total restarts from 0 after a 10", 2, {5000, -5000, -5000, -5000}, -4096, 10},
        {"total wraps at 32 bits", 2, {MIN32, -1, -5000, -5000}, -4096, 10},
        {"positive clip, equal total takes the rise branch", 1, {100}, 100, 1},
        {"positive clip, total above", 1, {101}, 100, 10},
        {"result wraps at 16 bits (10 * 3969)", 63, std::vector<int32_t>(63 * 63, 0), -4096,
         -25846},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.c.size(), size_t{c.n} * c.n);
        EXPECT_EQ(matrix_sum(c.n, c.c.data(), c.clip), c.want);
    }
}

// ---------------------------------------------------------------------------
// Operations, on a 2 x 2 fixture. Every output array has one sentinel element
// past its N*N elements, to catch writes beyond the matrix.

constexpr int32_t SENT = 0x5a5a5a5a;

// Products of this pair cover positive and negative values and bit patterns
// with bits 2-11 set in different ways.
const int16_t FA[4] = {3, -7, 300, -1};
const int16_t FB[4] = {1365, -77, -100, 2047};

TEST(MatrixOps, AddConstWrapsAt16Bits)
{
    int16_t a[5] = {255, -32768, 32767, 0, 42};
    matrix_add_const(2, a, 0x7fff);
    const int16_t want[5] = {-32514, -1, -2, 32767, 42};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(a[k], want[k]) << k;
    }
}

TEST(MatrixOps, MulConstIsExactSignedProduct)
{
    const int16_t a[4] = {-32768, 32767, -1, 2};
    int32_t c[5] = {0, 0, 0, 0, SENT};
    matrix_mul_const(2, c, a, -32768);
    const int32_t want[5] = {1073741824, -1073709056, 32768, -65536, SENT};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(c[k], want[k]) << k;
    }
}

TEST(MatrixOps, MulVectUsesFirstRowOfBAndWritesOnlyNResults)
{
    int32_t c[5] = {0, 0, 7, 8, SENT};
    matrix_mul_vect(2, c, FA, FB);
    // 3*1365 + (-7)*(-77), 300*1365 + (-1)*(-77)
    const int32_t want[5] = {4634, 409577, 7, 8, SENT};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(c[k], want[k]) << k;
    }
}

TEST(MatrixOps, MulMatrixRowTimesColumnWrapping)
{
    int32_t c[5] = {0, 0, 0, 0, SENT};
    matrix_mul_matrix(2, c, FA, FB);
    // (4095 + 700, -231 - 14329, 409500 + 100, -23100 - 2047)
    const int32_t want[5] = {4795, -14560, 409600, -25147, SENT};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(c[k], want[k]) << k;
    }

    // Two products of 2^30 per element: the sum wraps to -2^31.
    const int16_t m[4] = {-32768, -32768, -32768, -32768};
    matrix_mul_matrix(2, c, m, m);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(c[k], INT32_MIN) << k;
    }
    EXPECT_EQ(c[4], SENT);
}

TEST(MatrixOps, BitextractSumsBits2To5TimesBits5To11)
{
    // Products A[i][k]*B[k][j] and their terms (bits 2-5) * (bits 5-11):
    //   (0,0):  4095 -> 15*127 = 1905,    700 (0x2bc) -> 15*21 = 315
    //   (0,1):  -231 (..ff19) -> 6*120 = 720,  -14329 (..c807) -> 1*64 = 64
    //   (1,0): 409500 (0x63f9c) -> 7*124 = 868,  100 (0x64) -> 9*3 = 27
    //   (1,1): -23100 (..a5c4) -> 1*46 = 46,  -2047 (..f801) -> 0*64 = 0
    int32_t c[5] = {0, 0, 0, 0, SENT};
    matrix_mul_matrix_bitextract(2, c, FA, FB);
    const int32_t want[5] = {2220, 784, 895, 46, SENT};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(c[k], want[k]) << k;
    }
}

TEST(MatrixOps, MatrixTestRestoresAAndLeavesBAlone)
{
    for (int16_t val : {int16_t{0x7fff}, int16_t{-32768}, int16_t{-1}, int16_t{0x11}}) {
        SCOPED_TRACE(val);
        int16_t a[4] = {255, -32768, 32767, 0};
        int16_t b[4] = {FB[0], FB[1], FB[2], FB[3]};
        int32_t c[5] = {0, 0, 0, 0, SENT};
        matrix_test(2, c, a, b, val);
        EXPECT_EQ(a[0], 255);
        EXPECT_EQ(a[1], -32768);
        EXPECT_EQ(a[2], 32767);
        EXPECT_EQ(a[3], 0);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(b[k], FB[k]) << k;
        }
        EXPECT_EQ(c[4], SENT);
    }
}

// ---------------------------------------------------------------------------
// The matrix pass on constructed matrices

TEST(MatrixPass, KnownSummariesAndChecksums)
{
    struct Case {
        uint32_t size;
        uint32_t gap;
        int32_t seed;
        int16_t param;
        uint16_t crc_in;
        bool has_detail;  // summaries and matrix_test result known
        int16_t sums[4];
        uint16_t test_result;
        uint16_t bench_result;
    };
    const Case cases[] = {
        {100, 0, 0, 0x11, 0, true, {90, 90, 12, 90}, 0x49b0, 0x36b4},
        {100, 0, 0, 0x00, 0, true, {90, 90, 21, 90}, 0x15b7, 0x3fb6},
        {100, 0, 0, 0xff, 0x1234, false, {}, 0, 0xfb22},
        {666, 2, 0, 0x11, 0, true, {810, 73, 83, 810}, 0, 0x9b05},
        {666, 2, 0, 0x00, 0, true, {810, 2, 111, 810}, 0, 0x2445},
        {400, 0, 0x00080008, 0x11, 0, true, {490, 43, 21, 490}, 0, 0x500d},
        {9, 0, -5, 0x11, 0, true, {10, 10, 10, 10}, 0, 0x2da3},
        {8, 0, 0, 0x11, 0xabcd, true, {0, 0, 0, 0}, 0, 0x2f15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " seed " << c.seed << " param "
                                        << c.param);
        Region r(c.size, c.gap);
        matrix_params p{};
        const uint32_t n = briv_init_matrix(c.size, r.start, c.seed, &p);
        const uint32_t count = n * n;
        const std::vector<int16_t> a0 = copy_of(p.A, count);
        const std::vector<int16_t> b0 = copy_of(p.B, count);

        if (c.has_detail) {
            // The pass's steps one by one on copies, to see which summary is off.
            std::vector<int16_t> a = a0;
            std::vector<int32_t> m(count + 1, SENT);
            const int16_t clip = static_cast<int16_t>(-4096 + (c.param & 0x0fff));
            matrix_add_const(n, a.data(), c.param);
            matrix_mul_const(n, m.data(), a.data(), c.param);
            EXPECT_EQ(matrix_sum(n, m.data(), clip), c.sums[0]) << "constant product";
            matrix_mul_vect(n, m.data(), a.data(), b0.data());
            EXPECT_EQ(matrix_sum(n, m.data(), clip), c.sums[1]) << "vector product";
            matrix_mul_matrix(n, m.data(), a.data(), b0.data());
            EXPECT_EQ(matrix_sum(n, m.data(), clip), c.sums[2]) << "matrix product";
            matrix_mul_matrix_bitextract(n, m.data(), a.data(), b0.data());
            EXPECT_EQ(matrix_sum(n, m.data(), clip), c.sums[3]) << "bit extract product";
            EXPECT_EQ(m[count], SENT);
        }
        if (c.test_result != 0) {
            EXPECT_EQ(matrix_test(p.N, p.C, p.A, p.B, c.param), c.test_result);
        }
        EXPECT_EQ(briv_bench_matrix(&p, c.param, c.crc_in), c.bench_result);
        // Same again: the pass depends on nothing an earlier pass left behind.
        EXPECT_EQ(briv_bench_matrix(&p, c.param, c.crc_in), c.bench_result);
        EXPECT_EQ(copy_of(p.A, count), a0);
        EXPECT_EQ(copy_of(p.B, count), b0);
        EXPECT_TRUE(r.outside_untouched());
    }
}

}  // namespace
