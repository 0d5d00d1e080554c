# Two real threads through the calls that any thread may make. The same
# source runs against the static core (as every test) and against the
# shared library, whose thread-local storage is the part that differs on
# Windows (a statically linked DLL). Both carry the label "threads", which
# the ThreadSanitizer step of scripts/test.sh runs alone.
termsdk_test(threads_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/threads_test.cpp
  PROPERTIES TIMEOUT 120 LABELS threads)

add_executable(threads_shared_test ${CMAKE_CURRENT_LIST_DIR}/threads_test.cpp)
target_link_libraries(threads_shared_test PRIVATE termsdk GTest::gtest_main)
termsdk_warnings(threads_shared_test)
if(WIN32)
  # The DLL beside the executable, as an application ships it.
  add_custom_command(TARGET threads_shared_test POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:termsdk> $<TARGET_FILE_DIR:threads_shared_test>)
endif()
# Listed when ctest runs in a cross build, as termsdk_test does.
if(CMAKE_CROSSCOMPILING)
  set(threads_discovery DISCOVERY_MODE PRE_TEST)
endif()
gtest_discover_tests(threads_shared_test
  TEST_PREFIX "threads_shared_test."
  DISCOVERY_TIMEOUT 120
  ${threads_discovery}
  PROPERTIES TIMEOUT 120 LABELS threads)
