// A program that times a few seconds with the port layer's own clock
// (start_time, stop_time, get_time: the board's count and its conversion):
// it prints "clock: N ms" each time get_time passes another quarter of a
// second, up to the seconds given as its argument (default 4). The clock
// check (clock_check.py) times the lines with the host's clock.
#include <stdio.h>
#include <stdlib.h>

#include "briv_portme.h"

namespace {

briv::briv_ticks elapsed(void)
{
    briv::stop_time();
    return briv::get_time();
}

void print_line(briv::briv_ticks ms)
{
    printf("clock: %ld ms\n", static_cast<long>(ms));
    fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[])
{
    const long seconds = argc > 1 ? strtol(argv[1], nullptr, 10) : 4;
    // Once before the clock starts, so that an emulator has translated the
    // code of a line before the first one that counts.
    briv::start_time();
    puts("clock: warming up");
    elapsed();
    print_line(0);
    briv::start_time();
    for (long next = 0; next <= seconds * 1000; next += 250) {
        briv::briv_ticks now;
        while ((now = elapsed()) < next) {
        }
        print_line(now);
    }
    return 0;
}
