# Runs one parameter set on the board (PROGRAM under EMULATOR) and on the
# host (HOST_PROGRAM) and compares what both reports say about the run: the
# run-kind line, the per-kernel size, the seed checksum, every context's list,
# matrix, state and final checksums, and any checksum error line. Both runs
# must end with status 0 and print the seed checksum and the four checksums
# of context 0, so that two empty reports cannot agree.
#
#   cmake -DEMULATOR=<list> -DPROGRAM=<elf> -DHOST_PROGRAM=<exe> -DARGS=<list> -P host_reference_check.cmake
cmake_minimum_required(VERSION 3.25)

set(checked "^(.* run parameters for brivalex\\.|Brivalex Size    : .*|seedcrc          : .*|\\[[0-9]+\\](crclist|crcmatrix|crcstate|crcfinal) +: .*|\\[[0-9]+\\]ERROR! .*)$")
set(required "seedcrc" "[0]crclist" "[0]crcmatrix" "[0]crcstate" "[0]crcfinal")

# run(<out-var> <command>...): the checked lines of the command's report.
function(run out_var)
  execute_process(COMMAND ${ARGN} ${ARGS} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  list(JOIN ARGN " " cmd)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${cmd} ${ARGS} ended with status ${status}:\n${out}${err}")
  endif()
  string(REPLACE "\r\n" "\n" out "${out}")
  string(REPLACE ";" "\\;" out "${out}")
  string(REPLACE "\n" ";" lines "${out}")
  set(kept "")
  foreach(line IN LISTS lines)
    if(line MATCHES "${checked}")
      list(APPEND kept "${line}")
    endif()
  endforeach()
  foreach(want IN LISTS required)
    string(FIND "${kept}" "${want}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${cmd} ${ARGS} printed no ${want} line:\n${out}")
    endif()
  endforeach()
  set(${out_var} "${kept}" PARENT_SCOPE)
endfunction()

run(board ${EMULATOR} ${PROGRAM})
run(host ${HOST_PROGRAM})
# The size and the seed checksum follow from the arguments alone: a board
# that shows others ran other arguments, whatever its checksums.
set(board_args ${board})
set(host_args ${host})
list(FILTER board_args INCLUDE REGEX "^(Brivalex Size|seedcrc) ")
list(FILTER host_args INCLUDE REGEX "^(Brivalex Size|seedcrc) ")
if(NOT board_args STREQUAL host_args)
  list(JOIN board_args ", " board_text)
  list(JOIN host_args ", " host_text)
  message(FATAL_ERROR "the board did not run the arguments ${ARGS}: its report shows ${board_text}, the "
    "host's ${host_text} (on a UART board: the line did not arrive, and the board ran its built-in line)")
endif()
if(NOT board STREQUAL host)
  list(JOIN board "\n  " board_text)
  list(JOIN host "\n  " host_text)
  message(FATAL_ERROR "the board and the host disagree on ${ARGS}:\nboard:\n  ${board_text}\nhost:\n  ${host_text}")
endif()
list(JOIN board "\n  " text)
message(STATUS "board and host agree:\n  ${text}")
