# Card sessions through the virtual reader devices (tools/devices/readers).
if(TARGET termsdk_readers)
  termsdk_test(reader_sessions
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/reader_sessions_test.cpp
    LIBS termsdk_readers)
endif()
