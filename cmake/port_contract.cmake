# The port layer's contract with the build: what a port's port.cmake
# (ports/<name>/port.cmake, which the root CMakeLists.txt includes before it
# defines any target) must set, and the check, at configure time, that it
# did. This is the one list; docs/port-contract.md explains each entry.
#
# A port.cmake sets:
#   BRIV_PORT_SOURCES      the port layer's sources (at least one)
#   BRIV_PORT_HOSTED       ON when the GoogleTest unit tests run on the target
#   BRIV_PORT_THREADS      ON when the port runs several contexts on threads
#   BRIV_PORT_UNMANGLED    the names beside main that the platform must find
#                          unmangled (vector-table handlers, the C library's
#                          hooks); may be empty
#   BRIV_PORT_ONE_CONSOLE  ON when standard output and standard error reach
#                          the host as one stream (a UART console): the
#                          program tests then read both from it
#   BRIV_PORT_FOOTPRINT    ON when the port's program, built with
#                          BRIVALEX_FOOTPRINT=ON (the compile definition
#                          BRIV_FOOTPRINT), prints the RAM a run used after
#                          the report:
#                            brivalex footprint: heap H bytes (U in use), stack S of T bytes
#                          (the footprint test of the image reads it)
# may set
#   BRIV_PORT_DEFINITIONS  compile definitions of the port module alone
#                          (its settings: a board's clock rate, its console)
#   BRIV_PORT_KERNELS_PRELUDE
#                          a source built first among the kernel objects, so
#                          that it stands right before their code on the link
#                          line whatever the generator orders the program's
#                          other objects by (the Linux port's alignment of the
#                          kernels' code)
# and defines
#   briv_port_program(<target> [HEAP_SIZE <bytes>])
#                          which links a program for the target (a port
#                          whose heap has no fixed size ignores HEAP_SIZE).
# The bare-metal boards set all of this through boards/common/board.cmake.

set(briv_port_contract BRIV_PORT_SOURCES BRIV_PORT_HOSTED BRIV_PORT_THREADS BRIV_PORT_UNMANGLED
  BRIV_PORT_ONE_CONSOLE BRIV_PORT_FOOTPRINT)

# briv_check_port_contract(<port>): fails the configure when the port.cmake
# just included left something of the contract out.
function(briv_check_port_contract port)
  set(missing "")
  foreach(var IN LISTS briv_port_contract)
    if(NOT DEFINED ${var})
      list(APPEND missing ${var})
    endif()
  endforeach()
  if(DEFINED BRIV_PORT_SOURCES AND BRIV_PORT_SOURCES STREQUAL "")
    list(APPEND missing "BRIV_PORT_SOURCES (empty)")
  endif()
  if(NOT COMMAND briv_port_program)
    list(APPEND missing "briv_port_program()")
  endif()
  if(missing)
    list(JOIN missing ", " text)
    message(FATAL_ERROR "ports/${port}/port.cmake does not set ${text} "
      "(the port layer's contract is in cmake/port_contract.cmake)")
  endif()
endfunction()
