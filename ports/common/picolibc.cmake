# The link of a bare-metal board with picolibc and the semihosting console,
# for a port's port.cmake (after ports/common/board.cmake): picolibc's own
# linker script (picolibc.ld) placed by the board's memory map, the port's
# start-up code instead of picolibc's (-nostartfiles), and no C++ library.
# A map file lands beside the program.

list(APPEND BRIV_BOARD_SOURCES ${CMAKE_CURRENT_LIST_DIR}/picolibc_console.cpp ${CMAKE_CURRENT_LIST_DIR}/board_stack.cpp)

# The stack: BRIV_BOARD_STACK_SIZE bytes at the top of RAM, as the port.cmake
# sets it before it includes this file. board_stack.cpp defines picolibc.ld's
# __stack_size from it, in an object, where the linker script sees it (a
# --defsym comes too late for the script's DEFINED(__stack_size)).
if(NOT BRIV_BOARD_STACK_SIZE MATCHES "^(0x[0-9a-fA-F]+|[0-9]+)$")
  message(FATAL_ERROR "BRIV_BOARD_STACK_SIZE: set the board's stack size in bytes before including picolibc.cmake")
endif()
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/board_stack.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  BRIV_BOARD_STACK_SIZE=${BRIV_BOARD_STACK_SIZE})

# BRIV_BOARD_FOOTPRINT: the start-up code paints the stack, and the program
# prints the heap and stack it used on standard error after the report, for
# the footprint test (tests/footprint_check.py).
option(BRIV_BOARD_FOOTPRINT "Print the heap and stack a run used on standard error after the report" OFF)
set(BRIV_PORT_FOOTPRINT_OPTION BRIV_BOARD_FOOTPRINT)
if(BRIV_BOARD_FOOTPRINT)
  add_compile_definitions(BRIV_BOARD_FOOTPRINT)
endif()
# The C library's hooks: the standard streams, sbrk and _exit.
set(BRIV_PICOLIBC_UNMANGLED stdin stdout stderr sbrk _exit)

# briv_picolibc_program(<target> FLASH <addr> FLASH_SIZE <bytes> RAM <addr>
#   RAM_SIZE <bytes> [ENTRY <symbol>] [HEAP_SIZE <bytes>])
# ENTRY names the start-up code's entry (default _start); HEAP_SIZE ends the
# heap that many bytes after .bss instead of at the stack.
function(briv_picolibc_program target)
  cmake_parse_arguments(P "" "FLASH;FLASH_SIZE;RAM;RAM_SIZE;ENTRY;HEAP_SIZE" "" ${ARGN})
  foreach(sym FLASH FLASH_SIZE RAM RAM_SIZE)
    if(NOT DEFINED P_${sym})
      message(FATAL_ERROR "briv_picolibc_program(${target}): no ${sym}")
    endif()
    string(TOLOWER "${sym}" name)
    target_link_options(${target} PRIVATE "-Wl,--defsym=__${name}=${P_${sym}}")
  endforeach()
  if(P_HEAP_SIZE)
    target_link_options(${target} PRIVATE "-Wl,--defsym=__heap_end=__heap_start+${P_HEAP_SIZE}")
  endif()
  if(P_ENTRY)
    target_link_options(${target} PRIVATE "-Wl,--entry=${P_ENTRY}")
  endif()
  # g++ links the C++ library, which these toolchains do not have, with the
  # default libraries; the program needs picolibc and libgcc only.
  target_link_options(${target} PRIVATE -nostartfiles -nodefaultlibs
    "-Wl,-Map=$<TARGET_FILE:${target}>.map")
  target_link_libraries(${target} PRIVATE -Wl,--start-group c gcc -Wl,--end-group)
endfunction()
