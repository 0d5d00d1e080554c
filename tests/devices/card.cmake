# The virtual EMV card (tools/devices/card) on its own: commands, status
# words, cryptograms and offline authentication, checked with libgcrypt
# computations of the test's own. No service; runs in every build.
termsdk_test(tool_card SOURCES ${CMAKE_CURRENT_LIST_DIR}/card_test.cpp LIBS termsdk_card)
target_compile_definitions(tool_card PRIVATE
  CARD_DIR="${PROJECT_SOURCE_DIR}/tools/devices/card")
