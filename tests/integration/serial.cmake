# Serial ports and the magnetic stripe reader, against pseudo-terminals that
# the tests open themselves; no test reaches a real serial device.
if(WIN32)
  return()
endif()
if(NOT TARGET termsdk_stripe_device)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tools/devices/stripe ${CMAKE_BINARY_DIR}/stripe-device)
endif()
termsdk_test(serial_port
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/serial_port_test.cpp
  LIBS termsdk_stripe_device)
termsdk_test(stripe_reader
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stripe_reader_test.cpp
  LIBS termsdk_stripe_device)
termsdk_test(serial_line
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/serial_line_test.cpp)
# The stripe reader suite also drives the simulated device's program.
target_compile_definitions(stripe_reader PRIVATE
  TERMSDK_STRIPE_READER_PROGRAM="$<TARGET_FILE:termsdk-stripe-reader>")
add_dependencies(stripe_reader termsdk-stripe-reader)
