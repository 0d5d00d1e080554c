# The shared library is linked for immediate binding and full RELRO: its
# dynamic section carries BIND_NOW (in FLAGS, or NOW in FLAGS_1) and a
# GNU_RELRO segment covers the relocated data.
find_program(READELF NAMES readelf REQUIRED)
execute_process(COMMAND ${READELF} -d ${LIB} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf -d failed on ${LIB}")
endif()
if(NOT dynamic MATCHES "\\(FLAGS\\)[^\n]*BIND_NOW" AND NOT dynamic MATCHES "\\(FLAGS_1\\)[^\n]*NOW")
  message(FATAL_ERROR "${LIB} is not linked with immediate binding (-z now):\n${dynamic}")
endif()
execute_process(COMMAND ${READELF} -lW ${LIB} OUTPUT_VARIABLE segments RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf -l failed on ${LIB}")
endif()
if(NOT segments MATCHES "GNU_RELRO")
  message(FATAL_ERROR "${LIB} has no RELRO segment (-z relro):\n${segments}")
endif()
message(STATUS "BIND_NOW and GNU_RELRO present")
