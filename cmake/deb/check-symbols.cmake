# cmake -DGENSYMBOLS=<dpkg-gensymbols> -DLIB=<shared library> -DPACKAGE=<name>
#       -DVERSION=<version> -DSYMBOLS=<symbols file> -DWORK=<directory>
#       -P check-symbols.cmake
# Fails, with dpkg-gensymbols' diff, when the library exports a symbol that
# the symbols file lacks or the file lists one the library does not export.
# A new export goes into the file with the version that first has it.
get_filename_component(LIB "${LIB}" ABSOLUTE)
get_filename_component(SYMBOLS "${SYMBOLS}" ABSOLUTE)
file(MAKE_DIRECTORY ${WORK})
execute_process(
  COMMAND ${GENSYMBOLS} -p${PACKAGE} -v${VERSION} -e${LIB} -I${SYMBOLS} -O${WORK}/symbols.${PACKAGE} -c4
  WORKING_DIRECTORY ${WORK}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${SYMBOLS} does not match ${LIB} (add a new export with the "
    "version that first has it, e.g. \" name@TERMSDK_0 ${VERSION}\"):\n${out}${err}")
endif()
message(STATUS "${SYMBOLS} matches ${LIB}")
