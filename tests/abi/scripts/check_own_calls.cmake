# The library's calls to its own exports are bound inside it at link time:
# no dynamic relocation (a PLT slot or a GOT entry) names one of the
# header's exports, so an application's function of the same name cannot
# take them over.
cmake_minimum_required(VERSION 3.20)
find_program(READELF NAMES readelf REQUIRED)
execute_process(COMMAND ${READELF} -rW ${LIB} OUTPUT_VARIABLE relocs RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf -r failed on ${LIB}")
endif()
file(STRINGS ${EXPORTS} exports)
string(REPLACE "\n" ";" lines "${relocs}")
set(bound "")
foreach(line IN LISTS lines)
  # offset info type symbol-value name[@version] + addend
  if(line MATCHES "^[0-9a-fA-F]+ +[0-9a-fA-F]+ +([A-Za-z0-9_]+) +[0-9a-fA-F]+ +([A-Za-z_][A-Za-z0-9_]*)")
    set(type "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    if(name IN_LIST exports)
      list(APPEND bound "${name} (${type})")
    endif()
  endif()
endforeach()
if(bound)
  list(JOIN bound "\n  " text)
  message(FATAL_ERROR "${LIB} calls its own exports through dynamic relocations:\n  ${text}")
endif()
list(LENGTH exports n)
message(STATUS "none of the ${n} exports is reached through a dynamic relocation")
