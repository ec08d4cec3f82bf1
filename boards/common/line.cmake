# The line protocol of a UART console (board_line.h), for a board's
# port.cmake (boards/common/board.cmake includes it for a UART build; the
# ATmega2560 includes it directly). Before including it, a port may set
# its limits (defaults: 511 bytes, 63 arguments):
#   BRIV_BOARD_LINE_BYTES  the longest line of text the board holds
#   BRIV_BOARD_LINE_ARGS   the most arguments (words after the program's name)
#
# Cache settings, the same on every board:
#   BRIV_BOARD_COMMAND_LINE  the line of a board without a terminal (default
#                            empty: the 2K performance run)
#   BRIV_BOARD_LINE_WAIT     seconds of board time the board waits for a
#                            line's first byte before it takes that one
#                            (default 5; 0 takes it at once)
#
# Sets BRIV_LINE_SOURCES (the protocol and the word splitter) and adds the
# settings to BRIV_PORT_DEFINITIONS, the port module's compile definitions.

if(NOT DEFINED BRIV_BOARD_LINE_BYTES)
  set(BRIV_BOARD_LINE_BYTES 511)
endif()
if(NOT DEFINED BRIV_BOARD_LINE_ARGS)
  set(BRIV_BOARD_LINE_ARGS 63)
endif()
set(BRIV_BOARD_COMMAND_LINE "" CACHE STRING "Command line of a board without a terminal")
set(BRIV_BOARD_LINE_WAIT 5 CACHE STRING "Seconds to wait for a command line on the UART (0: do not read one)")
foreach(var BRIV_BOARD_LINE_BYTES BRIV_BOARD_LINE_ARGS BRIV_BOARD_LINE_WAIT)
  if(NOT ${var} MATCHES "^[0-9]+$")
    message(FATAL_ERROR "${var} is '${${var}}': give a whole number")
  endif()
endforeach()
# The line is built into a C string: printable ASCII, no double quote or
# backslash (quote with '...').
string(LENGTH "${BRIV_BOARD_COMMAND_LINE}" briv_line_length)
if(NOT BRIV_BOARD_COMMAND_LINE MATCHES "^[ -~]*$" OR BRIV_BOARD_COMMAND_LINE MATCHES "[\"\\\\]")
  message(FATAL_ERROR "BRIV_BOARD_COMMAND_LINE holds a double quote, a backslash or a byte that is not "
    "printable ASCII; quote with '...'")
endif()
if(briv_line_length GREATER BRIV_BOARD_LINE_BYTES)
  message(FATAL_ERROR "BRIV_BOARD_COMMAND_LINE is longer than the board's ${BRIV_BOARD_LINE_BYTES} bytes")
endif()

set(BRIV_LINE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/board_line.cpp ${CMAKE_CURRENT_LIST_DIR}/command_words.cpp)
list(APPEND BRIV_PORT_DEFINITIONS
  BRIV_BOARD_LINE_BYTES=${BRIV_BOARD_LINE_BYTES} BRIV_BOARD_LINE_ARGS=${BRIV_BOARD_LINE_ARGS}
  "BRIV_BOARD_COMMAND_LINE=\"${BRIV_BOARD_COMMAND_LINE}\"" BRIV_BOARD_LINE_WAIT=${BRIV_BOARD_LINE_WAIT})
