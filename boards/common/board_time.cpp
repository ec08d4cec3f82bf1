// The port layer's clock on every board: start_time and stop_time only read
// the board's free-running count (board_clock); get_time turns the counts
// between them into milliseconds, once.
#include "briv_portme.h"

#include <stdint.h>

#include "board.h"

namespace briv {

namespace {
uint64_t start_count;
uint64_t stop_count;

constexpr uint64_t gcd(uint64_t a, uint64_t b)
{
    return b == 0 ? a : gcd(b, a % b);
}

// Milliseconds per count as a reduced fraction: a count is MS_NUM / MS_DEN ms.
constexpr uint64_t HZ = BRIV_BOARD_CLOCK_HZ;
constexpr uint64_t MS_NUM = 1000 / gcd(1000, HZ);
constexpr uint64_t MS_DEN = HZ / gcd(1000, HZ);
}  // namespace

void start_time(void)
{
    start_count = board_clock();
}

void stop_time(void)
{
    stop_count = board_clock();
}

// The counts between the two as milliseconds, rounded down, in 64 bits: exact
// for any clock rate (a 32,768 Hz clock too), and no product can overflow.
// A rate of a whole number of kHz takes one division.
briv_ticks get_time(void)
{
    const uint64_t counts = stop_count - start_count;
    const uint64_t ms = MS_NUM == 1 ? counts / MS_DEN : counts / MS_DEN * MS_NUM + counts % MS_DEN * MS_NUM / MS_DEN;
    return static_cast<briv_ticks>(ms);
}

}  // namespace briv
