# The virtual card model (tools/devices/vcard), on its own: no service.
# The virtual card serves pcscd's vpcd driver over a POSIX socket: a native
# tool only, like the real-reader suites that use it.
if(TARGET termsdk_vcard)
  termsdk_test(tool_vcard SOURCES ${CMAKE_CURRENT_LIST_DIR}/vcard_test.cpp LIBS termsdk_vcard)
endif()
