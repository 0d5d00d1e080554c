# The PC/SC suites run against one shared bed: pcscd with the vpcd virtual
# reader and the virtual card, in a private network namespace. A fixture
# brings it up once and tears it down; every case holds the bed's lock,
# since all of them share the one reader and card.
if(NOT TARGET vcard)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tools/devices/vcard ${CMAKE_BINARY_DIR}/vcard-for-tests)
endif()

# The bed's directory holds its sockets (pcscd's in run/, the card's control
# socket), so its path is short (a Unix socket path has at most 107
# characters) and distinct for every build tree: beds of several trees can
# run side by side.
string(MD5 _bed_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${_bed_hash}" 0 12 _bed_hash)
set(TERMSDK_PCSC_BED_DIR /tmp/termsdk-pcsc-${_bed_hash})
set(TERMSDK_PCSC_BED_SCRIPT ${PROJECT_SOURCE_DIR}/scripts/pcsc-bed.sh)

add_test(NAME pcsc_bed_start
  COMMAND ${TERMSDK_PCSC_BED_SCRIPT} start ${TERMSDK_PCSC_BED_DIR} $<TARGET_FILE:vcard>)
set_tests_properties(pcsc_bed_start PROPERTIES
  FIXTURES_SETUP pcsc_bed RESOURCE_LOCK pcsc_bed TIMEOUT 60 LABELS pcsc)
add_test(NAME pcsc_bed_stop COMMAND ${TERMSDK_PCSC_BED_SCRIPT} stop ${TERMSDK_PCSC_BED_DIR})
set_tests_properties(pcsc_bed_stop PROPERTIES
  FIXTURES_CLEANUP pcsc_bed RESOURCE_LOCK pcsc_bed TIMEOUT 60 LABELS pcsc)

set(pcsc_props
  FIXTURES_REQUIRED pcsc_bed RESOURCE_LOCK pcsc_bed
  ENVIRONMENT TERMSDK_VCARD_CONTROL=${TERMSDK_PCSC_BED_DIR}/vcard.sock)

termsdk_test(integration_pcsc
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pcsc_test.cpp ${CMAKE_CURRENT_LIST_DIR}/PcscBed.cpp
  PROPERTIES ${pcsc_props})
termsdk_test(integration_pcsc_stress
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pcsc_stress_test.cpp ${CMAKE_CURRENT_LIST_DIR}/PcscBed.cpp
  PROPERTIES ${pcsc_props} TIMEOUT 240)
target_compile_definitions(integration_pcsc_stress PRIVATE
  TERMSDK_PCSC_BED_SCRIPT="${TERMSDK_PCSC_BED_SCRIPT}"
  TERMSDK_VCARD_BINARY="$<TARGET_FILE:vcard>")
