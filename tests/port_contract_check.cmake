# The configure-time check of the port contract (cmake/port_contract.cmake)
# on a port.cmake that sets everything, and on one that leaves one entry
# out, which the check must name.
#
#   cmake -DCONTRACT=<cmake/port_contract.cmake> -DLEAVE_OUT=<variable or ""> -P port_contract_check.cmake
cmake_minimum_required(VERSION 3.25)
include("${CONTRACT}")

set(BRIV_PORT_SOURCES port.cpp)
set(BRIV_PORT_HOSTED OFF)
set(BRIV_PORT_THREADS OFF)
set(BRIV_PORT_UNMANGLED "")
set(BRIV_PORT_ONE_CONSOLE OFF)
set(BRIV_PORT_FOOTPRINT OFF)
function(briv_port_program target)
endfunction()
if(NOT LEAVE_OUT STREQUAL "")
  unset(${LEAVE_OUT})
endif()
briv_check_port_contract(example)
message(STATUS "the contract is complete")
