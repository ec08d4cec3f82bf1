# The ATmega2560's footprint at -O2 and -Os: flash and RAM of the whole
# image and of the benchmark's own code, and the RAM that runs of the 2K and
# 6k performance sets use on the board. Checks the budgets: the whole image
# at -Os in at most FLASH_BUDGET bytes of flash, the 2K set's run within the
# board's RAM_BUDGET bytes.
#
#   cmake -DBUILD_DIR=<this build> -DSOURCE_DIR=<source> -DWORK_DIR=<scratch>
#         -DTOOLCHAIN=<toolchain file> -DSIZE=<avr-size> -DFLASH_BUDGET=<bytes>
#         -DRAM_BUDGET=<bytes> "-DGENERATOR=<generator>" -P footprint_check.cmake
#
# The other level is built in WORK_DIR, from the same source and toolchain.
# Flash is what avr-size calls text plus data (initialised data is stored in
# flash and copied to RAM at start); the benchmark's own code is the text of
# the four benchmark modules, and the driver's is given on its own. The RAM of
# a run is what simavr-run's BRIV_SIMAVR_STATS line reports: data, bss and
# heap from the bottom of RAM, the deepest stack from the top.
cmake_minimum_required(VERSION 3.20)

# The text, data and bss of one file, as avr-size prints them.
function(size_of file out_var)
  execute_process(COMMAND ${SIZE} "${file}" RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT out MATCHES "\n *([0-9]+)[ \t]+([0-9]+)[ \t]+([0-9]+)")
    message(FATAL_ERROR "${SIZE} ${file} failed:\n${out}${err}")
  endif()
  set(${out_var} ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} PARENT_SCOPE)
endfunction()

# The text of the objects of a target's modules whose names match `regex`.
function(objects_text dir target regex out_var)
  file(GLOB_RECURSE objects "${dir}/CMakeFiles/${target}.dir/*.obj" "${dir}/CMakeFiles/${target}.dir/*.o")
  set(total 0)
  set(found 0)
  foreach(obj IN LISTS objects)
    get_filename_component(name "${obj}" NAME)
    if(name MATCHES "${regex}")
      size_of("${obj}" s)
      list(GET s 0 text)
      math(EXPR total "${total} + ${text}")
      math(EXPR found "${found} + 1")
    endif()
  endforeach()
  if(found EQUAL 0)
    message(FATAL_ERROR "no object of ${target} matching ${regex} in ${dir}")
  endif()
  set(${out_var} ${total} PARENT_SCOPE)
endfunction()

# The RAM a run of the program uses, in bytes.
function(run_ram dir args out_var)
  set(ENV{BRIV_SIMAVR_STATS} 1)
  separate_arguments(args UNIX_COMMAND "${args}")
  execute_process(COMMAND "${dir}/simavr-run/simavr-run" "${dir}/brivalex" ${args}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT err MATCHES "RAM ([0-9]+) of ([0-9]+) bytes used")
    message(FATAL_ERROR "the run 'brivalex ${args}' failed (${status}):\n${out}${err}")
  endif()
  set(ram ${CMAKE_MATCH_1})
  if(out MATCHES "ERROR!.* crc")
    message(FATAL_ERROR "the run 'brivalex ${args}' computed a wrong checksum:\n${out}")
  endif()
  set(${out_var} ${ram} PARENT_SCOPE)
endfunction()

# One row of figures for the build in `dir`, as `level`.
function(measure dir level row_var flash_var ram2k_var)
  size_of("${dir}/brivalex" image)
  list(GET image 0 text)
  list(GET image 1 data)
  list(GET image 2 bss)
  math(EXPR flash "${text} + ${data}")
  math(EXPR static_ram "${data} + ${bss}")
  objects_text("${dir}" brivalex_kernels "^briv_(util|list_join|matrix|state)\\.cpp\\." kernels)
  objects_text("${dir}" brivalex "^briv_main\\.cpp\\." driver)
  run_ram("${dir}" "0 0 0 1" ram_2k)
  run_ram("${dir}" "0 0 0x66 1 0 0 6000" ram_6k)
  string(CONCAT row "${level}  whole image: flash ${flash} B (text ${text}, data ${data}), RAM data+bss ${static_ram} B; "
    "benchmark modules: text ${kernels} B, driver: text ${driver} B; "
    "RAM used by a run: 2K ${ram_2k} B, 6k ${ram_6k} B")
  set(${row_var} "${row}" PARENT_SCOPE)
  set(${flash_var} ${flash} PARENT_SCOPE)
  set(${ram2k_var} ${ram_2k} PARENT_SCOPE)
endfunction()

# The level of this build, and the other one built in WORK_DIR.
file(STRINGS "${BUILD_DIR}/CMakeCache.txt" release_flags REGEX "^CMAKE_CXX_FLAGS_RELEASE:")
file(STRINGS "${BUILD_DIR}/CMakeCache.txt" build_type REGEX "^CMAKE_BUILD_TYPE:")
set(this_level "")
if(build_type MATCHES "=Release$" AND release_flags MATCHES "=(-O[0-9s])$")
  set(this_level "${CMAKE_MATCH_1}")
endif()
set(levels -O2 -Os)
set(rows "")
foreach(level IN LISTS levels)
  if(level STREQUAL this_level)
    set(dir "${BUILD_DIR}")
  else()
    set(dir "${WORK_DIR}/${level}")
    if(NOT EXISTS "${dir}/CMakeCache.txt")
      execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${dir}" -G "${GENERATOR}"
          "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}" -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=${level}"
          -DBUILD_TESTING=OFF -DBRIVALEX_WERROR=ON
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "configuring the ${level} build failed:\n${out}${err}")
      endif()
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} --build "${dir}" --target brivalex
      RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "building the ${level} build failed:\n${out}${err}")
    endif()
  endif()
  measure("${dir}" ${level} row flash_${level} ram2k_${level})
  message(STATUS "ATmega2560 ${row}")
endforeach()

set(problems "")
if(flash_-Os GREATER FLASH_BUDGET)
  string(APPEND problems "the whole image at -Os takes ${flash_-Os} B of flash, over its budget of ${FLASH_BUDGET} B\n")
endif()
foreach(level IN LISTS levels)
  if(ram2k_${level} GREATER RAM_BUDGET)
    string(APPEND problems "the 2K set at ${level} uses ${ram2k_${level}} B of RAM, over the board's ${RAM_BUDGET} B\n")
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "${problems}")
endif()
message(STATUS "within budget: flash at -Os ${flash_-Os} of ${FLASH_BUDGET} B, 2K set's RAM ${ram2k_-Os} of ${RAM_BUDGET} B")
