# Card sessions through the virtual reader devices (tools/devices/readers).
# The devices are plain C++ over the exported header, so the suite runs in
# every build, also in one made without the tools (the Windows build).
if(NOT TARGET termsdk_readers)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tools/devices/readers ${CMAKE_BINARY_DIR}/readers-for-tests)
endif()
termsdk_test(reader_sessions
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/reader_sessions_test.cpp
  LIBS termsdk_readers)
