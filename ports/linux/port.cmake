# The Linux port: a monotonic clock, the C library's heap, POSIX threads for
# several contexts. It is the default port (BRIVALEX_PORT=linux) and builds
# with any hosted toolchain, native or cross under qemu-user.
#
# A port.cmake sets, for the root CMakeLists.txt:
#   BRIV_PORT_SOURCES  the port layer's sources
#   BRIV_PORT_HOSTED   ON when the GoogleTest unit tests run on the target
#   BRIV_PORT_THREADS  ON when the port runs several contexts on threads
#   BRIV_PORT_UNMANGLED  names besides main that the platform must find
#                      unmangled (vector-table handlers, C library hooks)
# and defines briv_port_program(<target>), which links a program for the
# target.

set(BRIV_PORT_SOURCES ${CMAKE_CURRENT_LIST_DIR}/briv_portme.cpp)
set(BRIV_PORT_HOSTED ON)
set(BRIV_PORT_THREADS ON)
# Names the platform must find unmangled, beside main: none on Linux.
set(BRIV_PORT_UNMANGLED "")

set(BRIV_LINUX_PORT_DIR ${CMAKE_CURRENT_LIST_DIR})

# The program records only the shared libraries it takes a symbol from. It
# uses none but the C library, yet clang++ (unlike Debian's g++) passes the C++
# run-time, libm and libgcc_s to the linker without --as-needed, and loading
# them costs start-up time, memory and system calls in every run.
# briv_kernel_align.cpp aligns the kernel objects that follow it on the link
# line (those of the object libraries come after the program's own sources).
function(briv_port_program target)
  target_link_options(${target} PRIVATE LINKER:--as-needed)
  target_sources(${target} PRIVATE ${BRIV_LINUX_PORT_DIR}/briv_kernel_align.cpp)
endfunction()
