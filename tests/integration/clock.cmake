# The tick count, the delay and the local date and time on the operating
# system's own clock (every other suite runs on the virtual clock). Reads
# the clock only; nothing sets it.
termsdk_test(integration_clock
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/clock_test.cpp
  PROPERTIES TIMEOUT 60)
