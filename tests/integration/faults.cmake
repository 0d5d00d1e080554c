# Resource and fault tests: many file, socket and serial cycles, peers that
# reset or hang up in the middle of an exchange. They count the process's
# descriptors through /proc, so they run on Linux only. Every socket peer is
# a loopback server that the case starts itself; no shared service.
if(WIN32)
  return()
endif()
termsdk_test(integration_resource_faults
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/resource_faults_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../support/LoopbackServer.cpp
  PROPERTIES TIMEOUT 120)
termsdk_test(integration_serial_faults
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/serial_fault_test.cpp
  LIBS termsdk_stripe_device
  PROPERTIES TIMEOUT 60)
