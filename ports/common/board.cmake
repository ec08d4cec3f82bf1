# Pieces every bare-metal port's port.cmake uses: the shared port layer, the
# semihosting console and the board heap (ports/common/), and the memory
# location text of the report.
#
# Before including this file, a port.cmake sets BRIV_BOARD_MEMORY_LINES, the
# two lines of the report's memory location (the second without its leading
# tabs); the board's board.h, in the port's folder, declares board_millis.
#
# Sets:
#   BRIV_BOARD_SOURCES  the shared sources a board port links
# and hands the memory location text and the board's folder to the shared
# port layer.

set(BRIV_BOARD_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/briv_portme.cpp
  ${CMAKE_CURRENT_LIST_DIR}/semihosting.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_words.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_heap.cpp)

list(LENGTH BRIV_BOARD_MEMORY_LINES briv_board_n)
if(NOT briv_board_n EQUAL 2)
  message(FATAL_ERROR "BRIV_BOARD_MEMORY_LINES must hold the two lines of the memory location text")
endif()
list(GET BRIV_BOARD_MEMORY_LINES 0 briv_board_memory_1)
list(GET BRIV_BOARD_MEMORY_LINES 1 briv_board_memory_2)
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/briv_portme.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "BRIV_BOARD_MEMORY=\"${briv_board_memory_1}\"" "BRIV_BOARD_MEMORY_NOTE=\"${briv_board_memory_2}\"")
# The shared port layer includes the board's board.h.
get_filename_component(briv_board_dir ${CMAKE_PARENT_LIST_FILE} DIRECTORY)
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/briv_portme.cpp APPEND PROPERTY INCLUDE_DIRECTORIES ${briv_board_dir})
