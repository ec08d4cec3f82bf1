# The mega2560 port: Brivalex on an ATmega2560 (an Arduino Mega 2560, say),
# bare metal, with avr-libc, as simavr runs it. The toolchain file
# cmake/toolchains/avr-mega2560.cmake selects it (BRIVALEX_PORT=mega2560);
# the root CMakeLists.txt includes this file before it defines its targets.
#
# Cache settings:
#   BRIV_MEGA2560_BAUD           USART0's baud rate (default 115200)
#   BRIV_MEGA2560_COMMAND_LINE   the parameter line of a board without a
#                                terminal (default empty: the 2K performance run)
#   BRIV_MEGA2560_LINE_WAIT      seconds the board waits for a parameter line
#                                on USART0 before it takes that one (default 5;
#                                0 takes it at once)
#   BRIV_MEGA2560_FOOTPRINT      ON: the program prints the heap and stack it
#                                used after the report (the footprint check)

set(BRIV_MEGA2560_DIR ${CMAKE_CURRENT_LIST_DIR})
if(NOT CMAKE_CXX_COMPILER MATCHES "avr-g\\+\\+$")
  message(FATAL_ERROR "BRIVALEX_PORT=mega2560 builds with the toolchain file "
    "cmake/toolchains/avr-mega2560.cmake (-DCMAKE_TOOLCHAIN_FILE=...)")
endif()

set(BRIV_MEGA2560_BAUD 115200 CACHE STRING "USART0 baud rate")
set(BRIV_MEGA2560_COMMAND_LINE "" CACHE STRING "Parameter line of a board without a terminal")
set(BRIV_MEGA2560_LINE_WAIT 5 CACHE STRING "Seconds to wait for a parameter line on USART0 (0: do not read one)")
option(BRIV_MEGA2560_FOOTPRINT "Print the heap and stack a run used after the report" OFF)
foreach(var BRIV_MEGA2560_BAUD BRIV_MEGA2560_LINE_WAIT)
  if(NOT ${var} MATCHES "^[0-9]+$")
    message(FATAL_ERROR "${var} is '${${var}}': give a whole number")
  endif()
endforeach()
if(BRIV_MEGA2560_COMMAND_LINE MATCHES "[\"\\\\]")
  message(FATAL_ERROR "BRIV_MEGA2560_COMMAND_LINE holds a double quote or a backslash; quote with '...'")
endif()
message(STATUS "mega2560 port: ATmega2560 at 16 MHz, USART0 at ${BRIV_MEGA2560_BAUD} baud")

set(BRIV_PORT_SOURCES
  ${BRIV_MEGA2560_DIR}/briv_portme.cpp
  ${BRIV_MEGA2560_DIR}/board.cpp
  ${BRIV_MEGA2560_DIR}/console.cpp
  ${PROJECT_SOURCE_DIR}/ports/common/command_words.cpp)
set(BRIV_PORT_HOSTED OFF)
set(BRIV_PORT_THREADS OFF)
# The report and the refusal lines share USART0.
set(BRIV_PORT_ONE_CONSOLE ON)
# The option that makes the program print the heap and stack it used, for
# the footprint test of the image.
set(BRIV_PORT_FOOTPRINT_OPTION BRIV_MEGA2560_FOOTPRINT)
if(BRIV_MEGA2560_FOOTPRINT)
  add_compile_definitions(BRIV_MEGA2560_FOOTPRINT)
endif()
# Names the board must find unmangled, beside main: none. The start-up
# code's call of main lands in __wrap_main and the timer's interrupt handler
# is __vector_20, names reserved for the implementation.
set(BRIV_PORT_UNMANGLED "")

# The driver's constant texts stay in flash (briv_port_text.h); every module
# of this tree, the tests' programs included, sees the same.
add_compile_definitions("BRIV_PORT_TEXT_HEADER=\"briv_port_text.h\"")
include_directories(${BRIV_MEGA2560_DIR})
set_property(SOURCE ${BRIV_MEGA2560_DIR}/board.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  BRIV_MEGA2560_BAUD=${BRIV_MEGA2560_BAUD}UL
  "BRIV_MEGA2560_COMMAND_LINE=\"${BRIV_MEGA2560_COMMAND_LINE}\""
  BRIV_MEGA2560_LINE_WAIT=${BRIV_MEGA2560_LINE_WAIT})

# The runner, a host program: built with the host's C compiler in its own
# sub-build, at the place the toolchain file names as the emulator.
include(ExternalProject)
ExternalProject_Add(briv_simavr_run
  SOURCE_DIR ${BRIV_MEGA2560_DIR}/runner
  BINARY_DIR ${CMAKE_BINARY_DIR}/simavr-run
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${CMAKE_BINARY_DIR}/simavr-run/simavr-run
  BUILD_ALWAYS ON)

# Links a program for the board: avr-libc's start-up code calls the port's
# __wrap_main (board.cpp), which runs the driver's main; avr-libc's maths
# library; a map file beside the program. Building a program builds the
# runner too.
#
#   briv_port_program(<target>)
function(briv_port_program target)
  target_link_options(${target} PRIVATE
    -Wl,--wrap=main
    "-Wl,-Map=$<TARGET_FILE:${target}>.map")
  target_link_libraries(${target} PRIVATE m)
  add_dependencies(${target} briv_simavr_run)
endfunction()
