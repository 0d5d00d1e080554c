# The virtual card model (tools/devices/vcard), on its own: no service.
if(NOT TARGET termsdk_vcard)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tools/devices/vcard ${CMAKE_BINARY_DIR}/vcard-for-tests)
endif()
termsdk_test(tool_vcard SOURCES ${CMAKE_CURRENT_LIST_DIR}/vcard_test.cpp LIBS termsdk_vcard)
