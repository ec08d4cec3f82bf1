// The build identification texts every port prints the same way.
#ifndef BRIV_BUILD_ID_H
#define BRIV_BUILD_ID_H

// The compiler that built a module, for example "GCC12.2.0" or
// "Clang14.0.6": what every port's compiler version text holds.
#define BRIV_STR2(x) #x
#define BRIV_STR(x) BRIV_STR2(x)
#if defined(__clang__)
#define BRIV_COMPILER_VERSION \
    "Clang" BRIV_STR(__clang_major__) "." BRIV_STR(__clang_minor__) "." BRIV_STR(__clang_patchlevel__)
#elif defined(__GNUC__)
#define BRIV_COMPILER_VERSION \
    "GCC" BRIV_STR(__GNUC__) "." BRIV_STR(__GNUC_MINOR__) "." BRIV_STR(__GNUC_PATCHLEVEL__)
#else
#define BRIV_COMPILER_VERSION "unknown compiler"
#endif

// The flags the benchmark modules are compiled with, as the build passes
// them to the port module (CMake's briv_flags_text).
#ifndef BRIV_COMPILER_FLAGS
#error "BRIV_COMPILER_FLAGS: build the port module with the flags text of the benchmark modules defined"
#endif

#endif
