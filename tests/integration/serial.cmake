# Serial ports and the magnetic stripe reader, against pseudo-terminals that
# the tests open themselves; no test reaches a real serial device.
# Under Wine the pairs are the prefix's mapped COM ports (scripts/wine-ports.sh),
# shared by every case: the cases take turns through one lock.
if(WIN32)
  set(_serial_props RESOURCE_LOCK wine_com_ports)
else()
  set(_serial_props "")
endif()
termsdk_test(serial_port
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/serial_port_test.cpp
  LIBS termsdk_stripe_device
  PROPERTIES ${_serial_props})
termsdk_test(stripe_reader
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stripe_reader_test.cpp
  LIBS termsdk_stripe_device
  PROPERTIES ${_serial_props})
if(WIN32)
  return()
endif()
termsdk_test(serial_line
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/serial_line_test.cpp)
# The stripe reader suite also drives the simulated device's program.
target_compile_definitions(stripe_reader PRIVATE
  TERMSDK_STRIPE_READER_PROGRAM="$<TARGET_FILE:termsdk-stripe-reader>")
add_dependencies(stripe_reader termsdk-stripe-reader)
