# The Linux port: a monotonic clock, the C library's heap, POSIX threads for
# several contexts. It is the default port (BRIVALEX_PORT=linux) and builds
# with any hosted toolchain, native or cross under qemu-user.
#
# What a port.cmake sets: cmake/port_contract.cmake.

set(BRIV_PORT_SOURCES ${CMAKE_CURRENT_LIST_DIR}/briv_portme.cpp)
set(BRIV_PORT_HOSTED ON)
set(BRIV_PORT_THREADS ON)
# Names the platform must find unmangled, beside main: none on Linux.
set(BRIV_PORT_UNMANGLED "")
# Standard output and standard error are the process's own.
set(BRIV_PORT_ONE_CONSOLE OFF)
# No footprint line: the footprint test of a Linux build reads the program's
# sections.
set(BRIV_PORT_FOOTPRINT OFF)

set(BRIV_LINUX_PORT_DIR ${CMAKE_CURRENT_LIST_DIR})

# The program records only the shared libraries it takes a symbol from. It
# uses none but the C library, yet clang++ (unlike Debian's g++) passes the C++
# run-time, libm and libgcc_s to the linker without --as-needed, and loading
# them costs start-up time, memory and system calls in every run.
# briv_kernel_align.cpp aligns the kernel objects that follow it on the link
# line: built first among them, it stands right before them whether the
# generator links the program's own objects before the kernels (Makefiles) or
# after them (Ninja).
set(BRIV_PORT_KERNELS_PRELUDE ${BRIV_LINUX_PORT_DIR}/briv_kernel_align.cpp)
function(briv_port_program target)
  target_link_options(${target} PRIVATE LINKER:--as-needed)
endfunction()
