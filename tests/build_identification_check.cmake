# Builds the real program in a scratch build tree the way a user would, and
# checks that the report's "Compiler flags" line tells the truth about it:
#
#   - it reads as expected (for example "-O2" for the default build);
#   - it holds every code-generation flag of the compile commands of the
#     benchmark modules, and no flag that none of them had (the commands come
#     from the build's compile_commands.json, so this does not trust the code
#     that composes the text);
#   - a "native" flag is followed by a processor name whose own -march= or
#     -mtune= gives the same processor macros as native does;
#   - the configure warns about flags that the configuration's flags override,
#     and only then.
#
#   cmake -DCASE=<name> -DSOURCE_DIR=<tree> -DWORK_DIR=<scratch dir>
#         -DCXX=<compiler> -DGENERATOR=<generator> -P build_identification_check.cmake
#
# CXX and GENERATOR are those of the build that registered the test; the clang
# cases use clang++ and the multi-config case Ninja Multi-Config. A case whose
# tool is missing prints "BUILD-ID SKIPPED" (the test's skip expression).
cmake_minimum_required(VERSION 3.25)

# --- the cases ---------------------------------------------------------------
#   args      configure arguments
#   env       environment of the first configure
#   configs   configurations to build and check (multi-config builds only)
#   expect    what the "Compiler flags" line must read, per configuration in
#             the order of configs: a regular expression
#   warn      a regular expression the configure output must match; when
#             empty, the configure must not warn about overridden flags
#   version   a regular expression the "Compiler version" line must match
set(args "")
set(env "")
set(configs "")
set(warn "")
set(version "")
set(cxx "${CXX}")
set(generator "${GENERATOR}")
if(generator MATCHES "Multi-Config|Visual Studio|Xcode" OR generator STREQUAL "")
  set(generator "Unix Makefiles")
endif()

if(CASE STREQUAL "Default")
  set(expect "^-O2$")
elseif(CASE STREQUAL "Debug")
  set(args -DCMAKE_BUILD_TYPE=Debug)
  set(expect "^-g$")
elseif(CASE STREQUAL "MultiConfig")
  set(generator "Ninja Multi-Config")
  set(configs Debug Release)
  set(expect "^-g$" "^-O2$")
elseif(CASE STREQUAL "Ipo")
  set(args -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON)
  set(expect "^-O2 -flto")
elseif(CASE STREQUAL "UserCxxFlags")
  set(env "CXXFLAGS=-O1 -fno-inline")
  set(expect "^-O1 -fno-inline -O2$")
  set(warn "CMake Warning.*CMAKE_CXX_FLAGS \\(or CXXFLAGS\\) sets -O1.*override")
elseif(CASE STREQUAL "TargetOptions")
  # Options set on a module target after the project defined it: the one that
  # changes the code is named, the warning is not.
  file(MAKE_DIRECTORY "${WORK_DIR}")
  file(WRITE "${WORK_DIR}/target-options.cmake"
    "cmake_language(DEFER CALL target_compile_options brivalex_kernels PRIVATE -funroll-loops -Wshadow)\n")
  set(args "-DCMAKE_PROJECT_INCLUDE=${WORK_DIR}/target-options.cmake")
  set(expect "^-O2 -funroll-loops$")
elseif(CASE STREQUAL "Native")
  # The example of other flags in docs/building.md.
  set(args -DCMAKE_CXX_FLAGS_RELEASE=-O3 -DCMAKE_CXX_FLAGS=-march=native)
  set(expect "^-march=native\\([^ )]+\\) -O3$")
elseif(CASE STREQUAL "Clang")
  # The clang build of docs/building.md: the compiler from CXX at the first configure.
  set(cxx "")
  set(env "CXX=clang++")
  set(expect "^-O2$")
  set(version "^Clang[0-9]+\\.[0-9]+\\.[0-9]+$")
elseif(CASE STREQUAL "ClangIpoNative")
  set(cxx clang++)
  set(args -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON "-DCMAKE_CXX_FLAGS=-march=native -mtune=native")
  set(expect "^-march=native\\([^ )]+\\) -mtune=native\\([^ )]+\\) -O2 -flto=thin$")
  set(version "^Clang")
else()
  message(FATAL_ERROR "build_identification_check: unknown case '${CASE}'")
endif()

if(CASE MATCHES "^Clang")
  find_program(clang_path NAMES clang++)
  if(NOT clang_path)
    message("BUILD-ID SKIPPED: clang++ is not installed (scripts/install-deps clang)")
    return()
  endif()
endif()
set(make_program "")
if(generator MATCHES "Ninja")
  find_program(ninja_path NAMES ninja ninja-build)
  if(NOT ninja_path)
    message("BUILD-ID SKIPPED: ninja is not installed (scripts/install-deps test)")
    return()
  endif()
  set(make_program "-DCMAKE_MAKE_PROGRAM=${ninja_path}")
endif()

# --- configure and build ------------------------------------------------------
set(problems "")
set(build "${WORK_DIR}/build")
file(REMOVE_RECURSE "${build}")

# Nothing of the caller's environment may reach the scratch build.
set(clean_env --unset=CXX --unset=CXXFLAGS --unset=CMAKE_BUILD_TYPE --unset=CMAKE_GENERATOR
  --unset=CMAKE_CONFIGURATION_TYPES --unset=CMAKE_EXPORT_COMPILE_COMMANDS)
if(cxx)
  list(APPEND args "-DCMAKE_CXX_COMPILER=${cxx}")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env ${clean_env} ${env}
    ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${build}" -G "${generator}" ${make_program}
      -DBUILD_TESTING=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON ${args}
  RESULT_VARIABLE status OUTPUT_VARIABLE configure_out ERROR_VARIABLE configure_out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${CASE}: configure failed:\n${configure_out}")
endif()
if(warn)
  if(NOT configure_out MATCHES "${warn}")
    string(APPEND problems "${CASE}: the configure did not warn (expected /${warn}/)\n")
  endif()
elseif(configure_out MATCHES "CMake Warning.*override")
  string(APPEND problems "${CASE}: the configure warned about overridden flags, without cause\n")
endif()

if(NOT configs)
  set(configs "-")
endif()
file(READ "${build}/compile_commands.json" commands_json)
string(JSON n_commands LENGTH "${commands_json}")
math(EXPR last_command "${n_commands} - 1")

# The code-generation words of a compile command: all but the compiler, its
# output and input, and the preprocessor, include, dependency, warning and
# language standard options.
function(codegen_words out command)
  separate_arguments(words UNIX_COMMAND "${command}")
  list(REMOVE_AT words 0)
  set(kept "")
  set(skip FALSE)
  foreach(word IN LISTS words)
    if(skip)
      set(skip FALSE)
    elseif(word MATCHES "^(-o|-MF|-MT|-MQ)$")
      set(skip TRUE)
    elseif(NOT word MATCHES "^(-c|-D.*|-I.*|-W.*|-std=.*|-M.*|.*\\.cpp)$")
      list(APPEND kept "${word}")
    endif()
  endforeach()
  set(${out} "${kept}" PARENT_SCOPE)
endfunction()

# Whether the words of <sub> appear in <list> in the same order.
function(is_subsequence out sub list)
  set(at 0)
  list(LENGTH list n)
  foreach(word IN LISTS sub)
    set(found FALSE)
    while(at LESS n)
      list(GET list ${at} candidate)
      math(EXPR at "${at} + 1")
      if(candidate STREQUAL word)
        set(found TRUE)
        break()
      endif()
    endwhile()
    if(NOT found)
      set(${out} FALSE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} TRUE PARENT_SCOPE)
endfunction()

# As many build jobs as this process may use processors: nproc counts those
# of its CPU mask (taskset), which the host's core count would not.
execute_process(COMMAND nproc OUTPUT_VARIABLE jobs OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
  RESULT_VARIABLE nproc_status)
if(NOT nproc_status EQUAL 0 OR NOT jobs MATCHES "^[1-9][0-9]*$")
  cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
endif()

set(index 0)
foreach(config IN LISTS configs)
  list(GET expect ${index} want)
  math(EXPR index "${index} + 1")
  set(build_args "")
  set(program "${build}/brivalex")
  set(object_dir "")
  set(label "${CASE}")
  if(NOT config STREQUAL "-")
    set(label "${CASE} ${config}")
    set(build_args --config ${config})
    set(program "${build}/${config}/brivalex")
    set(object_dir "/${config}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build "${build}" ${build_args} --target brivalex --parallel ${jobs}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${label}: the build failed:\n${out}")
  endif()

  execute_process(COMMAND "${program}" 0 0 0 1 RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT report MATCHES "\nCompiler version : ([^\n]*)\nCompiler flags   : ([^\n]*)\n")
    message(FATAL_ERROR "${label}: ${program} 0 0 0 1 gave status ${status}:\n${report}${err}")
  endif()
  set(reported_version "${CMAKE_MATCH_1}")
  set(flags "${CMAKE_MATCH_2}")
  message(STATUS "${label}: Compiler version : ${reported_version}")
  message(STATUS "${label}: Compiler flags   : ${flags}")
  if(NOT flags MATCHES "${want}")
    string(APPEND problems "${label}: the flags text \"${flags}\" does not match /${want}/\n")
  endif()
  if(version AND NOT reported_version MATCHES "${version}")
    string(APPEND problems "${label}: the compiler version \"${reported_version}\" does not match /${version}/\n")
  endif()

  # The text against the compile commands of the program's modules.
  separate_arguments(text_words UNIX_COMMAND "${flags}")
  set(plain_words "")
  set(native_words "")
  foreach(word IN LISTS text_words)
    if(word MATCHES "^(-m(arch|cpu|tune)=native)\\((.*)\\)$")
      list(APPEND plain_words "${CMAKE_MATCH_1}")
      list(APPEND native_words "${word}")
    else()
      list(APPEND plain_words "${word}")
    endif()
  endforeach()
  set(used "")
  set(modules 0)
  foreach(i RANGE ${last_command})
    string(JSON command GET "${commands_json}" ${i} command)
    if(NOT command MATCHES " -o CMakeFiles/(brivalex_kernels|brivalex_port|brivalex)\\.dir${object_dir}/")
      continue()
    endif()
    math(EXPR modules "${modules} + 1")
    codegen_words(words "${command}")
    list(APPEND used ${words})
    is_subsequence(ok "${words}" "${plain_words}")
    if(NOT ok)
      list(JOIN words " " words)
      string(APPEND problems "${label}: a module was compiled with \"${words}\", which the text does not name\n")
    endif()
  endforeach()
  if(modules LESS 6)
    string(APPEND problems "${label}: found ${modules} compile commands of the modules, expected 6\n")
  endif()
  foreach(word IN LISTS plain_words)
    if(NOT word IN_LIST used)
      string(APPEND problems "${label}: the text names ${word}, which no module was compiled with\n")
    endif()
  endforeach()

  # A native word's processor name: its own flag must give the processor
  # macros (the lower-case ones: __znver3__, __tune_znver3__) that native gives.
  foreach(word IN LISTS native_words)
    string(REGEX MATCH "^(-m(arch|cpu|tune)=)native\\((.*)\\)$" m "${word}")
    set(option "${CMAKE_MATCH_1}")
    set(cpu "${CMAKE_MATCH_3}")
    set(compiler "${cxx}")
    if(NOT compiler)
      set(compiler clang++)
    endif()
    foreach(kind native named default)
      if(kind STREQUAL "native")
        set(flag "${option}native")
      elseif(kind STREQUAL "named")
        set(flag "${option}${cpu}")
      else()
        set(flag "")
      endif()
      execute_process(COMMAND ${compiler} ${flag} -dM -E -x c++ /dev/null
        RESULT_VARIABLE status OUTPUT_VARIABLE macros_${kind} ERROR_VARIABLE err)
      if(NOT status EQUAL 0)
        string(APPEND problems "${label}: ${compiler} ${flag} fails: ${err}\n")
      endif()
      string(REGEX MATCHALL "#define __[a-z][a-z0-9_]*( |\n)" macros_${kind} "${macros_${kind}}")
    endforeach()
    set(processor_macros 0)
    foreach(macro IN LISTS macros_named)
      if(NOT macro IN_LIST macros_default)
        math(EXPR processor_macros "${processor_macros} + 1")
        if(NOT macro IN_LIST macros_native)
          string(STRIP "${macro}" macro)
          string(APPEND problems "${label}: ${option}${cpu} gives ${macro}, ${option}native does not\n")
        endif()
      endif()
    endforeach()
    message(STATUS "${label}: ${word}: ${processor_macros} processor macros of ${cpu} checked")
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "${problems}--- configure output:\n${configure_out}")
endif()
