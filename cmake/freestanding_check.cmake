# Compiles the kernel modules as freestanding code and checks that they need
# nothing from a library: every symbol an object leaves undefined must be
# defined by one of the kernel objects themselves (or be one of the compiler's
# own integer helpers, which every freestanding target has). A call to memcpy,
# memset, malloc, operator new, printf, __cxa_*, __gxx_personality_v0,
# __stack_chk_fail and the like fails the check, as does an include of any
# header but <stddef.h>, <stdint.h>, <new> and the project's own; and the
# project's own is the kernels' header, briv_kernels.h, which needs nothing
# of the driver or the port layer.
#
# VARS names a file that sets CXX (the compiler), CXX_ARGS (its target
# options, may be empty), NM, FLAGS (the freestanding compile options), STD
# (the language standard option), INCLUDE (the source directory), SOURCES and
# OUT (a scratch directory).
#
# LEVEL (optional: O0, O1, O2, O3, Os) checks at that optimisation level
# instead of FLAGS' own, in a scratch directory of its own: what a compiler
# turns a loop into (a call to memset or memcpy) depends on the level.
cmake_minimum_required(VERSION 3.25)
include("${VARS}")
if(DEFINED LEVEL)
  list(FILTER FLAGS EXCLUDE REGEX "^-O")
  list(APPEND FLAGS "-${LEVEL}")
  set(OUT "${OUT}-${LEVEL}")
endif()

file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")

set(allowed_headers stddef.h stdint.h cstddef cstdint new)
get_filename_component(include_dir "${INCLUDE}" REALPATH)

set(objects "")
set(problems "")
foreach(src IN LISTS SOURCES)
  get_filename_component(name "${src}" NAME_WE)
  set(obj "${OUT}/${name}.o")
  # -H lists every header opened, one line each, prefixed by one dot per
  # nesting level.
  execute_process(
    COMMAND "${CXX}" ${CXX_ARGS} ${STD} ${FLAGS} -Wall -Wextra -Werror -H "-I${INCLUDE}" -c "${src}" -o "${obj}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    list(JOIN FLAGS " " flags_text)
    message(FATAL_ERROR "${name}: does not compile freestanding (${flags_text}):\n${output}")
  endif()
  list(APPEND objects "${obj}")

  # Headers opened by the source or by a project header: `parents` holds, per
  # nesting level, whether the file one level up belongs to the project.
  string(REPLACE ";" "\\;" output "${output}")
  string(REPLACE "\n" ";" lines "${output}")
  set(parents 1)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^(\\.+) (.+)$")
      continue()
    endif()
    string(LENGTH "${CMAKE_MATCH_1}" depth)
    get_filename_component(header "${CMAKE_MATCH_2}" REALPATH)
    get_filename_component(header_dir "${header}" DIRECTORY)
    get_filename_component(header_name "${header}" NAME)
    math(EXPR up "${depth} - 1")
    list(SUBLIST parents 0 ${depth} parents)
    list(GET parents ${up} included_by_project)
    set(own 0)
    if(header_dir STREQUAL include_dir)
      set(own 1)
      # The kernels see their own header only; the number parsing beside
      # the checksums in briv_util is the driver's.
      set(project_headers briv_kernels.h)
      if(name STREQUAL "briv_util")
        list(APPEND project_headers brivalex.h)
      endif()
      if(NOT header_name IN_LIST project_headers)
        string(APPEND problems "  ${name}: includes ${header_name}, which is not the kernels' header\n")
      endif()
    elseif(included_by_project AND NOT header_name IN_LIST allowed_headers)
      string(APPEND problems "  ${name}: includes ${header}\n")
    endif()
    list(APPEND parents ${own})
  endforeach()
endforeach()

# The names `nm` lists for `obj` with the given options, into `out`.
function(symbols_of out obj)
  execute_process(COMMAND "${NM}" -P ${ARGN} "${obj}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${obj}:\n${error}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${output}")
  set(names "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ]+) ")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# The symbols the kernel objects define for one another.
set(defined "")
foreach(obj IN LISTS objects)
  symbols_of(names "${obj}" -g --defined-only)
  list(APPEND defined ${names})
endforeach()

# The compiler's own run-time helpers, which a freestanding target has too
# (libgcc, compiler-rt): 64-bit and software division and shifts, the ARM EABI
# helpers, the out-of-line register saves of PowerPC and RISC-V at -Os; AVR's
# wide additions and comparisons, its multiplications of mixed signedness and
# the start-up copy of initialised data; and the linker's GOT symbol of
# position-independent code.
set(helper_pattern "^(__aeabi_[a-z0-9_]+")
string(APPEND helper_pattern
  "|__(u?(div|mod|divmod)|mul|u?s?mul|add|sub|ashl|ashr|lshr|neg|cmp|ucmp|clz|ctz|ffs|popcount|parity|bswap)"
  "[sdth]i[234](_s8)?")
string(APPEND helper_pattern "|__do_copy_data|__do_clear_bss")
string(APPEND helper_pattern "|_(save|rest)(gpr|fpr)_[0-9]+(_[a-z])?|__riscv_(save|restore)_[0-9]+")
string(APPEND helper_pattern "|_GLOBAL_OFFSET_TABLE_|__x86\\.get_pc_thunk\\.[a-z]+)$")

foreach(obj IN LISTS objects)
  get_filename_component(name "${obj}" NAME_WE)
  symbols_of(needed "${obj}" -u)
  foreach(symbol IN LISTS needed)
    # Unwinding support belongs to exceptions, even where it comes with the
    # compiler's helpers (the ARM EABI personality routines).
    if(symbol IN_LIST defined OR
       (symbol MATCHES "${helper_pattern}" AND NOT symbol MATCHES "unwind|personality"))
      continue()
    endif()
    string(APPEND problems "  ${name}: needs ${symbol}\n")
  endforeach()
endforeach()

list(JOIN FLAGS " " flags_text)
if(problems)
  message(FATAL_ERROR "The kernel modules are not freestanding (${flags_text}):\n${problems}")
endif()
list(LENGTH objects count)
message(STATUS "${count} kernel modules compile freestanding and need only one another")
