# Card sessions through the virtual reader devices (tools/devices/readers).
# The devices are plain C++ over the exported header, so the suite runs in
# every build, also in one made without the tools (the Windows build).
termsdk_test(reader_sessions
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/reader_sessions_test.cpp
  LIBS termsdk_readers)
