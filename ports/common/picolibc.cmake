# The link of a bare-metal board with picolibc and the semihosting console,
# for a port's port.cmake (after ports/common/board.cmake): picolibc's own
# linker script (picolibc.ld) placed by the board's memory map, the port's
# start-up code instead of picolibc's (-nostartfiles), and no C++ library.
# A map file lands beside the program.

list(APPEND BRIV_BOARD_SOURCES ${CMAKE_CURRENT_LIST_DIR}/picolibc_console.cpp)
# The C library's hooks: the standard streams, sbrk and _exit.
set(BRIV_PICOLIBC_UNMANGLED stdin stdout stderr sbrk _exit)

# briv_picolibc_program(<target> FLASH <addr> FLASH_SIZE <bytes> RAM <addr>
#   RAM_SIZE <bytes> STACK_SIZE <bytes> [ENTRY <symbol>] [HEAP_SIZE <bytes>])
# ENTRY names the start-up code's entry (default _start); HEAP_SIZE ends the
# heap that many bytes after .bss instead of at the stack.
function(briv_picolibc_program target)
  cmake_parse_arguments(P "" "FLASH;FLASH_SIZE;RAM;RAM_SIZE;STACK_SIZE;ENTRY;HEAP_SIZE" "" ${ARGN})
  foreach(sym FLASH FLASH_SIZE RAM RAM_SIZE STACK_SIZE)
    if(NOT DEFINED P_${sym})
      message(FATAL_ERROR "briv_picolibc_program(${target}): no ${sym}")
    endif()
    string(TOLOWER "${sym}" name)
    target_link_options(${target} PRIVATE "-Wl,--defsym=__${name}=${P_${sym}}")
  endforeach()
  # picolibc.ld asks DEFINED(__stack_size) before a --defsym counts, so the
  # heap's end is given outright: the bottom of the stack, or HEAP_SIZE
  # bytes after .bss.
  if(P_HEAP_SIZE)
    set(heap_end "__heap_start+${P_HEAP_SIZE}")
  else()
    set(heap_end "__stack-${P_STACK_SIZE}")
  endif()
  target_link_options(${target} PRIVATE "-Wl,--defsym=__heap_end=${heap_end}")
  if(P_ENTRY)
    target_link_options(${target} PRIVATE "-Wl,--entry=${P_ENTRY}")
  endif()
  # g++ links the C++ library, which these toolchains do not have, with the
  # default libraries; the program needs picolibc and libgcc only.
  target_link_options(${target} PRIVATE -nostartfiles -nodefaultlibs
    "-Wl,-Map=$<TARGET_FILE:${target}>.map")
  target_link_libraries(${target} PRIVATE -Wl,--start-group c gcc -Wl,--end-group)
endfunction()
