// Arm M-profile cores: a 64-bit count that an interrupt handler advances,
// read whole. The two words are read with interrupts masked, so that no tick
// lands between them; the mask is put back as it was.
#ifndef BRIV_ARM_INTERRUPTS_H
#define BRIV_ARM_INTERRUPTS_H

#include <stdint.h>

namespace briv {

inline uint64_t read_with_interrupts_masked(const volatile uint64_t& count)
{
    uint32_t primask;
    __asm__ volatile("mrs %0, primask" : "=r"(primask));
    __asm__ volatile("cpsid i" ::: "memory");
    const uint64_t now = count;
    __asm__ volatile("msr primask, %0" ::"r"(primask) : "memory");
    return now;
}

}  // namespace briv

#endif
