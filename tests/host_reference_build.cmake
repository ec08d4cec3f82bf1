# Builds the Linux program for the host, from SOURCE_DIR into BUILD_DIR, as a
# Release build with the host's default compiler and no tests: the reference
# of tests/host_reference.cmake. An existing build there is brought up to date.
#
#   cmake -DSOURCE_DIR=<dir> -DBUILD_DIR=<dir> -P host_reference_build.cmake
cmake_minimum_required(VERSION 3.25)

# A cross build's settings must not reach the host build through the
# environment, and the program must land where the checks look for it (a
# multi-config generator named there would put it in a subdirectory).
unset(ENV{CMAKE_TOOLCHAIN_FILE})
unset(ENV{CXXFLAGS})
unset(ENV{CMAKE_GENERATOR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR} -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring the host program in ${BUILD_DIR} failed:\n${out}${err}")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target brivalex
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT EXISTS ${BUILD_DIR}/brivalex)
  message(FATAL_ERROR "building the host program in ${BUILD_DIR} failed:\n${out}${err}")
endif()
message(STATUS "host program: ${BUILD_DIR}/brivalex")
