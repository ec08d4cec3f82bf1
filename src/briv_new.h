// Placement new for the kernels, which build their records in place inside
// their regions. It comes from <new> where the toolchain has a C++ library;
// bare-metal toolchains without one (the RISC-V picolibc toolchain, avr-g++)
// get the same one-line operators from here.
#ifndef BRIV_NEW_H
#define BRIV_NEW_H

#include <stddef.h>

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

#endif
