# Runs the program once and checks what it did. EXPECT names a file that sets:
#   ARGS       the program's arguments (a list)
#   EMULATOR   the command the program runs under (a list, may be empty)
#   STATUS     the exit status it must end with
#   LINES      lines that must each appear in standard output, exactly
#   STDERR     when set, standard error must be exactly this
#   NO_STDOUT  when true, standard output must be empty
#   LAST       when set, a regular expression the last line must match
#   REJECT     when set, a regular expression no line may match
#   PERF_LINE  when true, the performance line must name the build exactly as
#              the report's "Compiler version" and "Compiler flags" lines do
#   VERDICT    when true, the verdict must be the one the batch's length
#              calls for: "Errors detected" after a "Total time (secs)" under
#              ten seconds, the validated line otherwise (followed by the
#              performance line or last)
#   RETRY_SHORT when true, a calibrated run whose only fault is a timed batch
#              under ten seconds is run again, up to three runs in all: on a
#              busy machine a calibration batch slowed by other work gives a
#              count that a quieter moment then runs in less than ten seconds.
#              Every other outcome, a checksum error above all, counts at once.
#   ONE_CONSOLE when true, the program's board writes both streams to one
#              console, which arrives as standard output: STDERR is then the
#              console's whole text, and only allowed with NO_STDOUT
# PROGRAM is the program's path. The exit status is checked whatever the
# output says: a run that prints the right lines and fails still fails.
cmake_minimum_required(VERSION 3.25)
include("${EXPECT}")

foreach(attempt RANGE 1 3)
  execute_process(
    COMMAND ${EMULATOR} "${PROGRAM}" ${ARGS}
    RESULT_VARIABLE status
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
  if(NOT RETRY_SHORT OR attempt EQUAL 3 OR NOT status STREQUAL "0"
     OR NOT out MATCHES "\nERROR! Must execute for at least 10 secs for a valid result!\r?\n"
     OR out MATCHES "ERROR! [^\n]* crc ")
    break()
  endif()
  string(REGEX MATCH "Total time \\(secs\\): [0-9.]+" short "${out}")
  message(STATUS "run ${attempt}: a short batch (${short}) on a busy machine; running it again")
endforeach()

set(problems "")
if(ONE_CONSOLE AND DEFINED STDERR)
  if(NOT NO_STDOUT)
    message(FATAL_ERROR "a test of a one-console board can expect standard error only with NO_STDOUT")
  endif()
  set(err "${out}")
  set(out "")
endif()
if(NOT status STREQUAL "${STATUS}")
  string(APPEND problems "exit status ${status}, expected ${STATUS}\n")
endif()
if(DEFINED STDERR AND NOT err STREQUAL STDERR)
  string(APPEND problems "standard error was:\n${err}expected:\n${STDERR}")
endif()
if(NO_STDOUT AND NOT out STREQUAL "")
  string(APPEND problems "standard output is not empty\n")
endif()

# The report's lines; a console may end them with a carriage return too.
string(REPLACE "\r\n" "\n" text "${out}")
string(REPLACE ";" "\\;" text "${text}")
string(REPLACE "\n" ";" lines "${text}")
if(lines MATCHES ";$")
  string(REGEX REPLACE ";$" "" lines "${lines}")
endif()

# The seed checksum and the size follow from the arguments alone, and so does
# the iteration count a run is given in decimal (times the contexts, which
# the report counts together): a report that shows others than those
# expected is of other arguments.
set(args_lines ${LINES})
set(got_lines ${lines})
list(FILTER args_lines INCLUDE REGEX "^(Brivalex Size|seedcrc) ")
list(FILTER got_lines INCLUDE REGEX "^(Brivalex Size|seedcrc|Iterations) ")
list(LENGTH ARGS briv_args_count)
if(briv_args_count GREATER 3)
  list(GET ARGS 3 briv_iterations)
  if(briv_iterations MATCHES "^[1-9][0-9]*$" AND got_lines MATCHES "(^|;)Iterations +: [0-9]+(;|$)")
    math(EXPR briv_iterations "${briv_iterations} * ${CONTEXTS}")
    list(APPEND args_lines "Iterations       : ${briv_iterations}")
  endif()
endif()
if(args_lines AND got_lines)
  foreach(want IN LISTS args_lines)
    if(NOT want IN_LIST got_lines)
      list(JOIN got_lines ", " got_text)
      string(APPEND problems "the program did not run these arguments: its report shows ${got_text} (on a UART "
        "board: the line did not arrive, and the board ran its built-in line)\n")
      break()
    endif()
  endforeach()
endif()
foreach(want IN LISTS LINES)
  if(NOT want IN_LIST lines)
    string(APPEND problems "missing line: ${want}\n")
  endif()
endforeach()
if(REJECT)
  foreach(line IN LISTS lines)
    if(line MATCHES "${REJECT}")
      string(APPEND problems "unexpected line: ${line}\n")
    endif()
  endforeach()
endif()
set(last "")
list(LENGTH lines count)
if(count GREATER 0)
  list(GET lines -1 last)
endif()
if(LAST AND NOT last MATCHES "${LAST}")
  string(APPEND problems "last line \"${last}\" does not match ${LAST}\n")
endif()
if(VERDICT)
  set(secs "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^Total time \\(secs\\): ([0-9]+\\.[0-9]+)$")
      set(secs "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(verdict "Errors detected")
  if(secs STREQUAL "")
    string(APPEND problems "no \"Total time (secs)\" line\n")
  elseif(NOT secs LESS 10)
    set(verdict "Correct operation validated. See README.md for run and reporting rules.")
  endif()
  set(before_last "")
  if(count GREATER 1)
    list(GET lines -2 before_last)
  endif()
  if(NOT last STREQUAL verdict AND NOT (before_last STREQUAL verdict AND last MATCHES "^Brivalex 1\\.0 : "))
    string(APPEND problems "a batch of ${secs} seconds must end with \"${verdict}\"\n")
  endif()
endif()
if(PERF_LINE)
  set(version "")
  set(flags "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^Compiler version : (.*)$")
      set(version "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^Compiler flags   : (.*)$")
      set(flags "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  string(FIND "${last}" " / ${version} ${flags} / " at)
  if(at EQUAL -1)
    string(APPEND problems "the performance line does not name the build \"${version} ${flags}\"\n")
  endif()
endif()

if(problems)
  list(JOIN EMULATOR " " emulator_text)
  list(JOIN ARGS " " args_text)
  message(FATAL_ERROR "${emulator_text} ${PROGRAM} ${args_text}\n${problems}--- standard output:\n${out}"
    "--- standard error:\n${err}")
endif()
message(STATUS "ok: ${status}, ${count} lines")
