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

# A program links as any: nothing to add (and no heap size to set).
function(briv_port_program target)
endfunction()
