# Installs the build tree into a fresh prefix and checks what lands there: the
# program, which must run, and the manual page, the README with the docs and
# the standard sets, which must be the source's.
#
# Variables: BUILD_DIR, CONFIG, PREFIX, BINDIR, MANDIR, DOCDIR, DATADIR, MAN_SOURCE, SOURCE_DIR, EMULATOR
# (a space-separated command line, may be empty).
file(REMOVE_RECURSE "${PREFIX}")

set(config_args "")
if(CONFIG)
  set(config_args --config "${CONFIG}")
endif()
execute_process(
  COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}" ${config_args}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${result}):\n${output}")
endif()

set(program "${PREFIX}/${BINDIR}/brivalex")
set(manual "${PREFIX}/${MANDIR}/man1/brivalex.1")
set(readme "${PREFIX}/${DOCDIR}/README.md")
set(porting "${PREFIX}/${DOCDIR}/docs/porting.md")
set(sets "${PREFIX}/${DATADIR}/brivalex/briv_standard_sets.def")
foreach(path IN ITEMS "${program}" "${manual}" "${readme}" "${porting}" "${sets}")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "not installed: ${path}\ninstall output:\n${output}")
  endif()
endforeach()

foreach(pair IN ITEMS "${MAN_SOURCE}|${manual}" "${SOURCE_DIR}/README.md|${readme}"
    "${SOURCE_DIR}/src/briv_standard_sets.def|${sets}")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 installed)
  file(SHA256 "${source}" source_hash)
  file(SHA256 "${installed}" installed_hash)
  if(NOT source_hash STREQUAL installed_hash)
    message(FATAL_ERROR "${installed} differs from ${source}")
  endif()
endforeach()

# One iteration of the default set: the installed file is the real program.
separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
execute_process(
  COMMAND ${emulator} "${program}" 0 0 0 1
  RESULT_VARIABLE result
  OUTPUT_VARIABLE report
  ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${program} exited with ${result}:\n${errors}")
endif()
if(NOT report MATCHES "^2K performance run parameters for brivalex\\.\n")
  message(FATAL_ERROR "${program} printed an unexpected report:\n${report}")
endif()
