# The PC/SC layer against the shared PC/SC bed (see termsdk_pcsc_test), and
# its stress cases, which also restart the bed's pcscd in the middle of a run.
termsdk_pcsc_test(integration_pcsc SOURCES ${CMAKE_CURRENT_LIST_DIR}/pcsc_test.cpp)
termsdk_pcsc_test(integration_pcsc_stress
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pcsc_stress_test.cpp
  PROPERTIES TIMEOUT 240)
if(TARGET integration_pcsc_stress)
  target_compile_definitions(integration_pcsc_stress PRIVATE
    TERMSDK_PCSC_BED_SCRIPT="${TERMSDK_PCSC_BED_SCRIPT}"
    TERMSDK_VCARD_BINARY="$<TARGET_FILE:vcard>")
endif()
