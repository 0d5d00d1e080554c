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

  add_test(NAME abi.shared_library_binds_now
    COMMAND ${CMAKE_COMMAND}
      -DLIB=$<TARGET_FILE:termsdk>
      -P ${CMAKE_CURRENT_LIST_DIR}/scripts/check_binding.cmake)
  set_tests_properties(abi.shared_library_binds_now PROPERTIES TIMEOUT 60)

  # The library's calls to its own exports stay its own: no relocation
  # names an export, and a program that defines six of those names (the
  # ones the library calls itself) still gets the library's log and timers.
  add_test(NAME abi.own_calls_bound_inside
    COMMAND ${CMAKE_COMMAND}
      -DLIB=$<TARGET_FILE:termsdk>
      -DEXPORTS=${PROJECT_BINARY_DIR}/termsdk.exports.txt
      -P ${CMAKE_CURRENT_LIST_DIR}/scripts/check_own_calls.cmake)
  set_tests_properties(abi.own_calls_bound_inside PROPERTIES TIMEOUT 60)
  add_executable(abi_own_names ${CMAKE_CURRENT_LIST_DIR}/own_names/own_names.c)
  set_target_properties(abi_own_names PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON)
  target_link_libraries(abi_own_names PRIVATE termsdk)
  termsdk_warnings(abi_own_names)
  add_test(NAME abi.application_names_leave_the_library_alone COMMAND abi_own_names)
  set_tests_properties(abi.application_names_leave_the_library_alone PROPERTIES TIMEOUT 60)

  add_test(NAME abi.header_compiles_as_c99
    COMMAND ${CMAKE_C_COMPILER} -std=c99 -Wall -Wextra -Wpedantic -Werror -fsyntax-only
      -I${PROJECT_SOURCE_DIR}/include -I${TERMSDK_GENERATED_INCLUDE_DIR}
      ${CMAKE_CURRENT_LIST_DIR}/consumer/consumer.c)
  set_tests_properties(abi.header_compiles_as_c99 PROPERTIES TIMEOUT 60)

  add_test(NAME abi.installed_tree_consumers
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/scripts/install_consumer.sh
      ${PROJECT_BINARY_DIR} ${CMAKE_CURRENT_LIST_DIR}/consumer ${CMAKE_C_COMPILER})
  # The consumer's CMake build uses this build's generator, so the test
  # needs no build tool beyond the one the project already builds with.
  set(_consumer_env "CMAKE_GENERATOR=${CMAKE_GENERATOR}")
  if(TERMSDK_SANITIZE)
    list(APPEND _consumer_env "CONSUMER_FLAGS=-fsanitize=address,undefined")
  endif()
  set_tests_properties(abi.installed_tree_consumers PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE
    ENVIRONMENT "${_consumer_env}")
endif()

if(WIN32)
  # The DLL exports exactly the header's names, undecorated, and needs no
  # MinGW runtime DLL.
  find_program(TERMSDK_OBJDUMP NAMES ${TERMSDK_MINGW_TRIPLE}-objdump objdump)
  add_test(NAME abi.dll_exports_match_header
    COMMAND ${CMAKE_COMMAND}
      -DDLL=$<TARGET_FILE:termsdk>
      -DOBJDUMP=${TERMSDK_OBJDUMP}
      -DEXPORTS=${PROJECT_BINARY_DIR}/termsdk.exports.txt
      -P ${CMAKE_CURRENT_LIST_DIR}/scripts/check_dll.cmake)
  set_tests_properties(abi.dll_exports_match_header PROPERTIES TIMEOUT 60)

  # A C99 program linked against the import library, run under Wine.
  add_executable(abi_c99_consumer ${CMAKE_CURRENT_LIST_DIR}/consumer/consumer.c)
  set_target_properties(abi_c99_consumer PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON)
  target_compile_options(abi_c99_consumer PRIVATE -Wall -Werror)
  target_link_libraries(abi_c99_consumer PRIVATE termsdk)
  add_custom_command(TARGET abi_c99_consumer POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:termsdk> $<TARGET_FILE_DIR:abi_c99_consumer>)
  add_test(NAME abi.c99_consumer_runs COMMAND abi_c99_consumer)
  set_tests_properties(abi.c99_consumer_runs PROPERTIES TIMEOUT 120)
endif()

# Every export, type and constant of the header is documented, each function
# with all its parameters and its result: Doxygen fails on any gap.
if(TERMSDK_DOXYGEN)
  set(TERMSDK_DOCS_OUTPUT ${PROJECT_BINARY_DIR}/docs-check)
  configure_file(${PROJECT_SOURCE_DIR}/docs/Doxyfile.in ${PROJECT_BINARY_DIR}/Doxyfile.check @ONLY)
  add_test(NAME abi.header_fully_documented
    COMMAND ${TERMSDK_DOXYGEN} ${PROJECT_BINARY_DIR}/Doxyfile.check)
  set_tests_properties(abi.header_fully_documented PROPERTIES TIMEOUT 120)
endif()
