// The tick rule every port's get_time applies: the same arithmetic on every
// platform, whatever its clock delivers.
#ifndef BRIV_CLOCK_H
#define BRIV_CLOCK_H

#include <stdint.h>

#include "briv_portme.h"

namespace briv {

// A timestamp as a clock delivers it: seconds and nanoseconds.
struct port_time {
    int64_t sec;
    int64_t nsec;
};

// The ticks between two timestamps. The nanosecond difference is divided on
// its own (truncating toward zero) before it is added to the milliseconds of
// the second difference. A timestamp's nanoseconds are within 0 to
// 999999999, so their difference fits 32 bits and is divided as such: on a
// 32-bit or smaller core that is the short division, not the 64-bit routine
// of the compiler's library, which would be linked for this alone.
inline briv_ticks ticks_between(port_time start, port_time stop)
{
    const int64_t sec = stop.sec - start.sec;
    const int32_t nsec = static_cast<int32_t>(stop.nsec - start.nsec);
    return sec * 1000 + nsec / 1000000;
}

}  // namespace briv

#endif
