// Placement new, the one piece of the C++ library the kernels use. It comes
// from <new> where the compiler has a C++ library; a compiler without one
// (avr-g++, or a bare RISC-V toolchain with picolibc) gets the core's own,
// which does exactly what the library's does: it returns the address given.
#ifndef BRIV_NEW_H
#define BRIV_NEW_H

#include <stddef.h>

#if defined(__has_include)
#if __has_include(<new>)
#define BRIV_HAS_NEW_HEADER 1
#endif
#endif

#if defined(BRIV_HAS_NEW_HEADER)
#include <new>
#else
inline void* operator new(size_t, void* where) noexcept
{
    return where;
}
inline void* operator new[](size_t, void* where) noexcept
{
    return where;
}
#endif

#endif
