// Prints what the program's own number parser makes of each argument, one
// unsigned 32-bit value a line, so that the companion's reading of the
// benchmark's arguments can be checked against it.
#include <stdio.h>

#include "brivalex.h"

int main(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        printf("%lu\n", static_cast<unsigned long>(static_cast<uint32_t>(briv::parseval(argv[i]))));
    }
    return 0;
}
