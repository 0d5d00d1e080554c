# The shared library's interface: exactly the header's exports, and a C99
# consumer built against the installed tree both ways (CMake package and
# pkg-config).
if(NOT WIN32)
  add_test(NAME abi.exported_symbols_match_header
    COMMAND ${CMAKE_COMMAND}
      -DLIB=$<TARGET_FILE:termsdk>
      -DEXPORTS=${PROJECT_BINARY_DIR}/termsdk.exports.txt
      -P ${CMAKE_CURRENT_LIST_DIR}/scripts/check_exports.cmake)
  set_tests_properties(abi.exported_symbols_match_header PROPERTIES TIMEOUT 60)

  add_test(NAME abi.header_compiles_as_c99
    COMMAND ${CMAKE_C_COMPILER} -std=c99 -Wall -Wextra -Wpedantic -Werror -fsyntax-only
      -I${PROJECT_SOURCE_DIR}/include ${CMAKE_CURRENT_LIST_DIR}/consumer/consumer.c)
  set_tests_properties(abi.header_compiles_as_c99 PROPERTIES TIMEOUT 60)

  add_test(NAME abi.installed_tree_consumers
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/scripts/install_consumer.sh
      ${PROJECT_BINARY_DIR} ${CMAKE_CURRENT_LIST_DIR}/consumer ${CMAKE_C_COMPILER})
  set_tests_properties(abi.installed_tree_consumers PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
endif()
