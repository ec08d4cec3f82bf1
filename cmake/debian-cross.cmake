# The shared part of the toolchain files in cmake/toolchains/: a Linux target
# built with Debian's cross compiler for BRIV_CROSS_TRIPLET, whose libraries
# live under /usr/<triplet>, and run under qemu-user (BRIV_CROSS_QEMU) with that
# directory as its library prefix, so that ctest runs the target's programs on
# this machine.
#
# A toolchain file sets BRIV_CROSS_TRIPLET, BRIV_CROSS_PROCESSOR and
# BRIV_CROSS_QEMU, then includes this file.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${BRIV_CROSS_PROCESSOR})

# C as well as C++: GoogleTest's own build enables both languages.
set(CMAKE_C_COMPILER ${BRIV_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${BRIV_CROSS_TRIPLET}-g++)

# Libraries, headers and packages come from the target's tree only, so that
# the build machine's GoogleTest is never linked into a target program;
# programs (tools) come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${BRIV_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The emulator runs target programs with /usr/<triplet> as their root for
# library look-ups. The target's dynamic loader still reads this machine's
# /etc/ld.so.cache, which may list libraries of the same architecture from
# another build (the 32-bit x86 libraries of an amd64 multilib install, or a
# multiarch package): mixing those with the target's own loader breaks fork()
# in the child. LD_LIBRARY_PATH, searched before the cache, keeps every
# library to the target's tree.
#
# An absolute path: the program tests start the emulator with execv.
find_program(BRIV_CROSS_EMULATOR_PROGRAM NAMES ${BRIV_CROSS_QEMU} ${BRIV_CROSS_QEMU}-static
  DOC "qemu-user emulator for ${BRIV_CROSS_TRIPLET} programs")
if(BRIV_CROSS_EMULATOR_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BRIV_CROSS_EMULATOR_PROGRAM}
    -L /usr/${BRIV_CROSS_TRIPLET} -E LD_LIBRARY_PATH=/usr/${BRIV_CROSS_TRIPLET}/lib)
endif()
