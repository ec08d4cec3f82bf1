# The "Compiler flags" text of the report: the code-generation flags that the
# benchmark modules are really compiled with, for each configuration, in the
# order they reach the compiler:
#   1. CMAKE_CXX_FLAGS, the user's flags (CXXFLAGS at the first configure);
#   2. CMAKE_CXX_FLAGS_<CONFIG>, the configuration's flags;
#   3. CMAKE_CXX_COMPILE_OPTIONS_IPO when interprocedural optimisation is on
#      for the configuration on any of the modules;
#   4. the compile options of the modules and of the libraries they link.
# Warning, preprocessor, include, dependency, diagnostics and language-standard
# options are left out: they do not change the code. A -march=, -mcpu= or
# -mtune= of "native" is followed by what the compiler resolved it to:
# -march=native(znver3).
#
#   briv_flags_text(MODULES <target>...)
#
# sets in the caller's scope
#   briv_flags_escaped  the text as the body of a C string literal, a
#                       generator expression (each configuration, and the
#                       target properties at generation time, give their own)
#   briv_flags          for a single-config build, the same text as far as
#                       configure can tell it (without the target options),
#                       for the tests of a port without GoogleTest
include_guard(GLOBAL)

set(_briv_id_drop_regex
  "^(-W([^al]|[al][^,]|$)|-w$|-pedantic|-D|-U|-I|-isystem|-iquote|-idirafter|-include|-imacros|-std=|-M|-fdiagnostics|-f(no-)?color-diagnostics|-fmessage-length)")
set(_briv_id_drop_with_value -D -U -I -isystem -iquote -idirafter -include -imacros -MF -MT -MQ)

# _briv_id_words(<out> <flags>): the code-generation words of a flags string.
function(_briv_id_words out flags)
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

# _briv_id_named(<out> <words>): <words> with each native word followed by
# its resolution, asked with the other words that select the target.
function(_briv_id_named out words)
  set(target_words "")
  foreach(word IN LISTS words)
    if(word MATCHES "^(-m|--target=|-target$)" AND NOT word MATCHES "=native$")
      list(APPEND target_words "${word}")
    endif()
  endforeach()
  set(named "")
  foreach(word IN LISTS words)
    if(word MATCHES "^-m(arch|cpu|tune)=native$")
      _briv_id_native(cpu "${CMAKE_MATCH_1}" "${target_words};${word}")
      if(NOT cpu STREQUAL "")
        set(word "${word}(${cpu})")
      endif()
    endif()
    list(APPEND named "${word}")
  endforeach()
  set(${out} "${named}" PARENT_SCOPE)
endfunction()

# _briv_id_native(<out> <arch|cpu|tune> <words>): the processor the compiler
# takes -m<opt>=native for, with the other target-selecting <words> of the
# build, read from the command the driver would run; "" when it cannot tell.
# One compiler run per question and configure.
function(_briv_id_native out opt words)
  string(MAKE_C_IDENTIFIER "briv_native_${opt}_${words}" key)
  get_property(known GLOBAL PROPERTY ${key} SET)
  if(known)
    get_property(cpu GLOBAL PROPERTY ${key})
    set(${out} "${cpu}" PARENT_SCOPE)
    return()
  endif()
  set(args ${words})
  if(CMAKE_CXX_COMPILER_TARGET AND CMAKE_CXX_COMPILE_OPTIONS_TARGET)
    list(PREPEND args "${CMAKE_CXX_COMPILE_OPTIONS_TARGET}${CMAKE_CXX_COMPILER_TARGET}")
  endif()
  if(CMAKE_SYSROOT AND CMAKE_CXX_COMPILE_OPTIONS_SYSROOT)
    list(PREPEND args "${CMAKE_CXX_COMPILE_OPTIONS_SYSROOT}${CMAKE_SYSROOT}")
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${args} "-###" -c -x c++ /dev/null -o /dev/null
    OUTPUT_VARIABLE text ERROR_VARIABLE text)
  set(cpu "")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # cc1plus gets the resolved -m<opt>= (the last one counts).
    string(REGEX MATCHALL "\"-m${opt}=[^\"]+\"" found "${text}")
    foreach(item IN LISTS found)
      string(REGEX REPLACE "^\"-m${opt}=(.*)\"$" "\\1" item "${item}")
      if(NOT item STREQUAL "native")
        set(cpu "${item}")
      endif()
    endforeach()
  elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(key_option "-target-cpu")
    if(opt STREQUAL "tune")
      set(key_option "-tune-cpu")
    endif()
    if(text MATCHES "\"${key_option}\" \"([^\"]+)\"")
      set(cpu "${CMAKE_MATCH_1}")
    endif()
  endif()
  if(cpu STREQUAL "")
    message(STATUS "Build identification: cannot tell what -m${opt}=native stands for with this compiler")
  endif()
  set_property(GLOBAL PROPERTY ${key} "${cpu}")
  set(${out} "${cpu}" PARENT_SCOPE)
endfunction()

function(briv_flags_text)
  cmake_parse_arguments(ID "" "" "MODULES" ${ARGN})
  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  set(configs "${CMAKE_BUILD_TYPE}")
  if(multi_config)
    set(configs ${CMAKE_CONFIGURATION_TYPES})
  endif()

  # Interprocedural optimisation of a configuration (the per-configuration
  # target property when set, the general one when not), and the modules'
  # compile options: both known only at generation time.
  set(ipo_any "")
  set(options "")
  foreach(target IN LISTS ID_MODULES)
    set(per_config "$<TARGET_PROPERTY:${target},INTERPROCEDURAL_OPTIMIZATION_$<UPPER_CASE:$<CONFIG>>>")
    string(APPEND ipo_any "$<$<BOOL:$<IF:$<STREQUAL:${per_config},>,"
      "$<TARGET_PROPERTY:${target},INTERPROCEDURAL_OPTIMIZATION>,${per_config}>>:1>")
    string(APPEND options "$<SEMICOLON>$<TARGET_PROPERTY:${target},COMPILE_OPTIONS>")
  endforeach()
  list(JOIN CMAKE_CXX_COMPILE_OPTIONS_IPO "$<SEMICOLON>" ipo_flags)
  string(REPLACE "," "$<COMMA>" drop_regex "${_briv_id_drop_regex}")
  set(generated "$<$<BOOL:${ipo_any}>:${ipo_flags}>$<SEMICOLON>"
    "$<FILTER:$<REMOVE_DUPLICATES:${options}>,EXCLUDE,${drop_regex}>")
  string(REPLACE ";" "" generated "${generated}")

  # The flags of each configuration, known now.
  _briv_id_words(user_words "${CMAKE_CXX_FLAGS}")
  set(config_part "")
  set(shown "")
  foreach(config IN LISTS configs)
    string(TOUPPER "${config}" upper)
    _briv_id_words(config_words "${CMAKE_CXX_FLAGS_${upper}}")
    # A later -O overrides an earlier one: say so when the user's is lost.
    set(user_levels ${user_words})
    set(config_levels ${config_words})
    list(FILTER user_levels INCLUDE REGEX "^-O")
    list(FILTER config_levels INCLUDE REGEX "^-O")
    list(POP_BACK user_levels user_level)
    list(POP_BACK config_levels config_level)
    if(user_level AND config_level AND NOT user_level STREQUAL config_level)
      message(WARNING "CMAKE_CXX_FLAGS (or CXXFLAGS) sets ${user_level}, but the flags of the "
        "configuration come after it on the command line and override it: ${config} "
        "(CMAKE_CXX_FLAGS_${upper} ends in ${config_level}). The program is compiled, and reported, "
        "with the configuration's level. To compile with ${user_level}, put it in "
        "CMAKE_CXX_FLAGS_<CONFIG> instead (for example -DCMAKE_CXX_FLAGS_RELEASE=${user_level}).")
    endif()
    _briv_id_named(words "${user_words};${config_words}")
    list(JOIN words " " text)
    # What configure can tell: the flags, and the IPO the variables ask for.
    set(ipo "${CMAKE_INTERPROCEDURAL_OPTIMIZATION}")
    if(DEFINED CMAKE_INTERPROCEDURAL_OPTIMIZATION_${upper})
      set(ipo "${CMAKE_INTERPROCEDURAL_OPTIMIZATION_${upper}}")
    endif()
    set(known "${text}")
    if(ipo AND CMAKE_CXX_COMPILE_OPTIONS_IPO)
      list(JOIN CMAKE_CXX_COMPILE_OPTIONS_IPO " " ipo)
      string(STRIP "${text} ${ipo}" known)
    endif()
    list(APPEND shown "${config}: ${known}")
    set(briv_flags "${known}")
    # As the body of a C string inside a generator expression.
    foreach(pair "\\|\\\\" "\"|\\\"" ">|$<ANGLE-R>" ",|$<COMMA>" ";|$<SEMICOLON>")
      string(REGEX MATCH "^(.*)\\|(.*)$" _ "${pair}")
      string(REPLACE "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}" text "${text}")
    endforeach()
    if(multi_config)
      string(APPEND config_part "$<$<CONFIG:${config}>:${text}>")
    else()
      set(config_part "${text}")
    endif()
  endforeach()

  set(briv_flags_escaped "$<JOIN:$<FILTER:${config_part}$<SEMICOLON>${generated},EXCLUDE,^$>, >" PARENT_SCOPE)
  list(JOIN shown "; " shown)
  message(STATUS "Compiler flags of the report: ${shown}")
  if(multi_config)
    unset(briv_flags PARENT_SCOPE)
  else()
    set(briv_flags "${briv_flags}" PARENT_SCOPE)
  endif()
endfunction()
