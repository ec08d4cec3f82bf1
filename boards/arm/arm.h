// What the Arm M-profile start-up (startup.cpp) gives a board's own code.
#ifndef BRIV_ARM_H
#define BRIV_ARM_H

#include <stdint.h>

namespace briv {

// The handler of every interrupt line in the vector table (the build's
// BRIV_ARM_IRQ_LINES of them). A board that enables an interrupt defines it;
// without one, an interrupt is a fault.
void board_interrupt(void);

// Masks interrupts and returns the mask as it was, for arm_restore_interrupts.
inline uint32_t arm_mask_interrupts(void)
{
    uint32_t primask;
    __asm__ volatile("mrs %0, primask" : "=r"(primask));
    __asm__ volatile("cpsid i" ::: "memory");
    return primask;
}

inline void arm_restore_interrupts(uint32_t primask)
{
    __asm__ volatile("msr primask, %0" ::"r"(primask) : "memory");
}

}  // namespace briv

#endif
