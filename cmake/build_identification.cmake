# The "Compiler flags" text of the report: the code-generation flags that the
# benchmark modules are really compiled with, for each configuration.
#
#   briv_flags_text(MODULES <target>...)
#
# sets, in the caller's scope:
#   briv_flags_escaped  the text as the body of a C string literal, for
#                       "BRIV_COMPILER_FLAGS=\"${briv_flags_escaped}\"". It is a
#                       generator expression: each configuration of a
#                       multi-config build, and each target property read
#                       at generation time, gives its own text.
#   briv_flags          the same text as plain words, as far as configure can
#                       tell it (the flags, and interprocedural optimisation
#                       as CMAKE_INTERPROCEDURAL_OPTIMIZATION[_<CONFIG>] asks
#                       for it; not the target options), for a single-config
#                       build only (unset for a multi-config one): what a test
#                       of a port without GoogleTest compares the report with.
#
# The text is, in the order they reach the compiler:
#   1. CMAKE_CXX_FLAGS, the user's flags (CXXFLAGS at the first configure land
#      there);
#   2. CMAKE_CXX_FLAGS_<CONFIG>, the configuration's flags;
#   3. CMAKE_CXX_COMPILE_OPTIONS_IPO when interprocedural optimisation is on
#      for the configuration on any of the MODULES;
#   4. the compile options of the MODULES, with those of the libraries they
#      link (for example the warning options of brivalex_warnings).
# Warnings, preprocessor, include, dependency, diagnostics and language
# standard options are left out: they do not change the generated code.
# A -march=, -mcpu= or -mtune= of "native" is followed by what the compiler
# resolved it to, in parentheses: -march=native(znver3).
#
# Compile options from target properties are taken as they stand; one holding
# a double quote or a backslash would end the C string early.

include_guard(GLOBAL)

# Options that do not change the generated code. -Wa, and -Wl, hand options
# to the assembler and the linker and are kept.
set(_briv_id_drop_regex
  "^(-W([^al]|[al][^,]|$)|-w$|-pedantic|-D|-U|-I|-isystem|-iquote|-idirafter|-include|-imacros|-std=|-M|-fdiagnostics|-f(no-)?color-diagnostics|-fmessage-length)")
# Of those, the ones whose value may be the next word.
set(_briv_id_drop_with_value -D -U -I -isystem -iquote -idirafter -include -imacros -MF -MT -MQ)

# _briv_id_codegen_words(<out> <flags>): the words of a flags string that
# change code generation.
function(_briv_id_codegen_words out flags)
  separate_arguments(words UNIX_COMMAND "${flags}")
  set(kept "")
  set(skip_next FALSE)
  foreach(word IN LISTS words)
    if(skip_next)
      set(skip_next FALSE)
    elseif(word IN_LIST _briv_id_drop_with_value)
      set(skip_next TRUE)
    elseif(NOT word MATCHES "${_briv_id_drop_regex}")
      list(APPEND kept "${word}")
    endif()
  endforeach()
  set(${out} "${kept}" PARENT_SCOPE)
endfunction()

# _briv_id_resolve_native(<out> <word> <target words>): the processor name
# that the compiler picks for a -m<opt>=native word, or "" when it cannot be
# told. <target words> are the other flags that select the target (-m...,
# --target=...), passed along so that the answer is the one for this build.
function(_briv_id_resolve_native out word target_words)
  string(REGEX MATCH "^-m(arch|cpu|tune)=native$" match "${word}")
  set(opt "${CMAKE_MATCH_1}")
  set(args "")
  if(CMAKE_CXX_COMPILER_TARGET AND CMAKE_CXX_COMPILE_OPTIONS_TARGET)
    list(APPEND args "${CMAKE_CXX_COMPILE_OPTIONS_TARGET}${CMAKE_CXX_COMPILER_TARGET}")
  endif()
  if(CMAKE_SYSROOT AND CMAKE_CXX_COMPILE_OPTIONS_SYSROOT)
    list(APPEND args "${CMAKE_CXX_COMPILE_OPTIONS_SYSROOT}${CMAKE_SYSROOT}")
  endif()
  list(APPEND args ${target_words} "${word}")

  set(cpu "")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # The target options as cc1plus sees them, after the driver resolved native.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${args} -Q --help=target
      RESULT_VARIABLE status OUTPUT_VARIABLE text ERROR_VARIABLE text)
    if(status EQUAL 0 AND text MATCHES "\n[ \t]*-m${opt}=[ \t]+([^ \t\r\n]+)")
      set(cpu "${CMAKE_MATCH_1}")
    endif()
    if(cpu STREQUAL "" OR cpu STREQUAL "native")
      # Else the command the driver would run.
      set(cpu "")
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${args} "-###" -E -x c++ /dev/null
        RESULT_VARIABLE status OUTPUT_VARIABLE text ERROR_VARIABLE text)
      string(REGEX MATCHALL "\"-m${opt}=[^\"]+\"" found "${text}")
      foreach(item IN LISTS found)
        string(REGEX REPLACE "^\"-m${opt}=(.*)\"$" "\\1" item "${item}")
        if(NOT item STREQUAL "native")
          set(cpu "${item}")
        endif()
      endforeach()
    endif()
  elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    if(opt STREQUAL "tune")
      set(key "-tune-cpu")
    else()
      set(key "-target-cpu")
    endif()
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${args} "-###" -c -x c++ /dev/null
      RESULT_VARIABLE status OUTPUT_VARIABLE text ERROR_VARIABLE text)
    if(status EQUAL 0 AND text MATCHES "\"${key}\" \"([^\"]+)\"")
      set(cpu "${CMAKE_MATCH_1}")
    endif()
  endif()
  set(${out} "${cpu}" PARENT_SCOPE)
endfunction()

# _briv_id_name_native(<out> <words>): <words> with each native word followed
# by its resolution in parentheses.
function(_briv_id_name_native out words)
  set(target_words "")
  foreach(word IN LISTS words)
    if(word MATCHES "^(-m|--target=|-target$)" AND NOT word MATCHES "=native$")
      list(APPEND target_words "${word}")
    endif()
  endforeach()
  set(named "")
  foreach(word IN LISTS words)
    if(word MATCHES "^-m(arch|cpu|tune)=native$")
      # One compiler run per word and configure, whatever the configurations.
      string(MAKE_C_IDENTIFIER "briv_native_${word}_${target_words}" key)
      get_property(known GLOBAL PROPERTY ${key} SET)
      if(NOT known)
        _briv_id_resolve_native(cpu "${word}" "${target_words}")
        set_property(GLOBAL PROPERTY ${key} "${cpu}")
        if(cpu STREQUAL "")
          message(STATUS "Build identification: cannot tell what ${word} stands for with this compiler")
        endif()
      endif()
      get_property(cpu GLOBAL PROPERTY ${key})
      if(NOT cpu STREQUAL "")
        set(word "${word}(${cpu})")
      endif()
    endif()
    list(APPEND named "${word}")
  endforeach()
  set(${out} "${named}" PARENT_SCOPE)
endfunction()

# _briv_id_last_level(<out> <words>): the last -O option among <words>, or "".
function(_briv_id_last_level out words)
  set(level "")
  foreach(word IN LISTS words)
    if(word MATCHES "^-O")
      set(level "${word}")
    endif()
  endforeach()
  set(${out} "${level}" PARENT_SCOPE)
endfunction()

function(briv_flags_text)
  cmake_parse_arguments(ID "" "" "MODULES" ${ARGN})
  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(multi_config)
    set(configs ${CMAKE_CONFIGURATION_TYPES})
  else()
    set(configs "${CMAKE_BUILD_TYPE}")
  endif()

  _briv_id_codegen_words(user_words "${CMAKE_CXX_FLAGS}")
  _briv_id_last_level(user_level "${user_words}")

  # Interprocedural optimisation of a configuration: the target property for
  # that configuration when it is set, the general one when not.
  set(ipo_any "")
  foreach(target IN LISTS ID_MODULES)
    set(per_config "$<TARGET_PROPERTY:${target},INTERPROCEDURAL_OPTIMIZATION_$<UPPER_CASE:$<CONFIG>>>")
    string(APPEND ipo_any "$<$<BOOL:$<IF:$<STREQUAL:${per_config},>,"
      "$<TARGET_PROPERTY:${target},INTERPROCEDURAL_OPTIMIZATION>,${per_config}>>:1>")
  endforeach()
  list(JOIN CMAKE_CXX_COMPILE_OPTIONS_IPO "$<SEMICOLON>" ipo_flags)
  set(ipo_part "$<$<BOOL:${ipo_any}>:${ipo_flags}>")

  # The modules' compile options, each once.
  set(options "")
  foreach(target IN LISTS ID_MODULES)
    if(options)
      string(APPEND options "$<SEMICOLON>")
    endif()
    string(APPEND options "$<TARGET_PROPERTY:${target},COMPILE_OPTIONS>")
  endforeach()
  string(REPLACE "," "$<COMMA>" drop_regex "${_briv_id_drop_regex}")
  set(options_part "$<FILTER:$<REMOVE_DUPLICATES:${options}>,EXCLUDE,${drop_regex}>")

  # The configurations' own flags, known now.
  set(config_part "")
  set(overridden "")
  foreach(config IN LISTS configs)
    string(TOUPPER "${config}" upper)
    _briv_id_codegen_words(config_words "${CMAKE_CXX_FLAGS_${upper}}")
    _briv_id_last_level(config_level "${config_words}")
    if(user_level AND config_level AND NOT user_level STREQUAL config_level)
      list(APPEND overridden "${config} (CMAKE_CXX_FLAGS_${upper} ends in ${config_level})")
    endif()
    _briv_id_name_native(words "${user_words};${config_words}")
    list(REMOVE_ITEM words "")
    list(JOIN words " " text)
    set(text_${config} "${text}")
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\\\"" text "${text}")
    string(REPLACE ">" "$<ANGLE-R>" text "${text}")
    string(REPLACE "," "$<COMMA>" text "${text}")
    string(REPLACE ";" "$<SEMICOLON>" text "${text}")
    if(multi_config)
      string(APPEND config_part "$<$<CONFIG:${config}>:${text}>")
    else()
      set(config_part "${text}")
    endif()
  endforeach()
  if(overridden)
    list(JOIN overridden ", " overridden)
    message(WARNING "CMAKE_CXX_FLAGS (or CXXFLAGS) sets ${user_level}, but the flags of the "
      "configuration come after it on the command line and override it: ${overridden}. "
      "The program is compiled, and reported, with the configuration's level. To compile with "
      "${user_level}, put it in CMAKE_CXX_FLAGS_<CONFIG> instead (for example "
      "-DCMAKE_CXX_FLAGS_RELEASE=${user_level}).")
  endif()

  set(briv_flags_escaped
    "$<JOIN:$<FILTER:${config_part}$<SEMICOLON>${ipo_part}$<SEMICOLON>${options_part},EXCLUDE,^$>, >"
    PARENT_SCOPE)

  # What configure can tell of it: the flags and the interprocedural
  # optimisation that the variables ask for.
  set(shown "")
  foreach(config IN LISTS configs)
    string(TOUPPER "${config}" upper)
    set(text "${text_${config}}")
    if(DEFINED CMAKE_INTERPROCEDURAL_OPTIMIZATION_${upper})
      set(ipo "${CMAKE_INTERPROCEDURAL_OPTIMIZATION_${upper}}")
    else()
      set(ipo "${CMAKE_INTERPROCEDURAL_OPTIMIZATION}")
    endif()
    if(ipo AND CMAKE_CXX_COMPILE_OPTIONS_IPO)
      list(JOIN CMAKE_CXX_COMPILE_OPTIONS_IPO " " ipo)
      string(STRIP "${text} ${ipo}" text)
    endif()
    set(text_${config} "${text}")
    list(APPEND shown "${config}: ${text}")
  endforeach()
  list(JOIN shown "; " shown)
  message(STATUS "Compiler flags of the report: ${shown}")
  if(multi_config)
    unset(briv_flags PARENT_SCOPE)
  else()
    set(briv_flags "${text_${configs}}" PARENT_SCOPE)
  endif()
endfunction()
