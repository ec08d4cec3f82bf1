# The mega2560 port: Brivalex on an ATmega2560 (an Arduino Mega 2560, say),
# bare metal, with avr-libc, as simavr runs it. The toolchain file
# cmake/toolchains/avr-mega2560.cmake selects it (BRIVALEX_PORT=mega2560);
# the root CMakeLists.txt includes this file before it defines its targets.
#
# Cache settings:
#   BRIV_MEGA2560_BAUD   USART0's baud rate (default 115200)
#   and those of the line protocol of every UART board
#   (boards/common/line.cmake: the line built in and the wait for a line).

set(BRIV_MEGA2560_DIR ${CMAKE_CURRENT_LIST_DIR})
if(NOT CMAKE_CXX_COMPILER MATCHES "avr-g\\+\\+$")
  message(FATAL_ERROR "BRIVALEX_PORT=mega2560 builds with the toolchain file "
    "cmake/toolchains/avr-mega2560.cmake (-DCMAKE_TOOLCHAIN_FILE=...)")
endif()

set(BRIV_MEGA2560_BAUD 115200 CACHE STRING "USART0 baud rate")
if(NOT BRIV_MEGA2560_BAUD MATCHES "^[0-9]+$")
  message(FATAL_ERROR "BRIV_MEGA2560_BAUD is '${BRIV_MEGA2560_BAUD}': give a whole number")
endif()
message(STATUS "mega2560 port: ATmega2560 at 16 MHz, USART0 at ${BRIV_MEGA2560_BAUD} baud")

# The line protocol: a line of 127 bytes and 15 arguments, in the 8 KB of RAM.
set(BRIV_BOARD_LINE_BYTES 127)
set(BRIV_BOARD_LINE_ARGS 15)
include(${PROJECT_SOURCE_DIR}/boards/common/line.cmake)
# Timer1 counts the 16 MHz processor clock divided by 64.
list(APPEND BRIV_PORT_DEFINITIONS BRIV_BOARD_CLOCK_HZ=250000UL)

set(BRIV_PORT_SOURCES
  ${BRIV_MEGA2560_DIR}/briv_portme.cpp
  ${BRIV_MEGA2560_DIR}/board.cpp
  ${BRIV_MEGA2560_DIR}/console.cpp
  ${PROJECT_SOURCE_DIR}/boards/common/board_time.cpp
  ${BRIV_LINE_SOURCES})
set(BRIV_PORT_HOSTED OFF)
set(BRIV_PORT_THREADS OFF)
# The report and the refusal lines share USART0.
set(BRIV_PORT_ONE_CONSOLE ON)
# BRIVALEX_FOOTPRINT=ON prints the heap and stack a run used.
set(BRIV_PORT_FOOTPRINT ON)
# Names the board must find unmangled, beside main: none. The start-up
# code's call of main lands in __wrap_main and the timer's interrupt handler
# is __vector_20, names reserved for the implementation.
set(BRIV_PORT_UNMANGLED "")

# The driver's constant texts stay in flash (briv_port_text.h); every module
# of this tree, the tests' programs included, sees the same.
add_compile_definitions("BRIV_PORT_TEXT_HEADER=\"briv_port_text.h\"")
include_directories(${BRIV_MEGA2560_DIR} ${PROJECT_SOURCE_DIR}/boards/common)
set_property(SOURCE ${BRIV_MEGA2560_DIR}/board.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  BRIV_MEGA2560_BAUD=${BRIV_MEGA2560_BAUD}UL)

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
