# Runs PROGRAM (through EMULATOR when set) in a fresh WORKDIR with KEYS on
# its standard input ("\n" in KEYS is a newline) and checks that its output
# holds every line of EXPECT (lines separated by "|"), in that order, each
# as the start of a line.
file(REMOVE_RECURSE ${WORKDIR})
file(MAKE_DIRECTORY ${WORKDIR})
string(REPLACE "\\n" "\n" keys "${KEYS}")
file(WRITE ${WORKDIR}/keys.txt "${keys}")
set(cmd ${PROGRAM})
if(EMULATOR)
  set(cmd ${EMULATOR} ${PROGRAM})
endif()
execute_process(COMMAND ${cmd}
  WORKING_DIRECTORY ${WORKDIR}
  INPUT_FILE ${WORKDIR}/keys.txt
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc
  TIMEOUT 100)
string(REPLACE "\r\n" "\n" out "${out}")
if(NOT rc STREQUAL "0")
  message(FATAL_ERROR "exit status ${rc}\n--- stdout\n${out}\n--- stderr\n${err}")
endif()
string(REPLACE "|" ";" expect "${EXPECT}")
set(rest "\n${out}")
foreach(line IN LISTS expect)
  string(FIND "${rest}" "\n${line}" at)
  if(at LESS 0)
    message(FATAL_ERROR "no line starting \"${line}\" (in order) in the output:\n${out}")
  endif()
  string(LENGTH "\n${line}" n)
  math(EXPR at "${at} + ${n}")
  string(SUBSTRING "${rest}" ${at} -1 rest)
endforeach()
