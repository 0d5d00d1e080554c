# The TCP client against servers that each test starts on 127.0.0.1 at a
# free port, so the cases need no shared service and no lock. One case waits
# for a real 1.5 s read time-out.
termsdk_test(integration_socket
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/socket_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../support/LoopbackServer.cpp
  PROPERTIES TIMEOUT 60)
