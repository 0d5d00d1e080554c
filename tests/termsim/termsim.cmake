# The simulator end to end: scripted sales through every virtual card back
# end, declines, cancels and a time-out.
if(TARGET termsim)
  set(_run ${CMAKE_CURRENT_LIST_DIR}/run_case.sh $<TARGET_FILE:termsim>)
  set(_sale "1 1250 ENTER")
  # name | expected texts | unexpected texts | termsim arguments (separated by ~);
  # ^ separates several texts of one field.
  set(_cases
    "demo_contact_approved|APPROVED|DECLINED|--demo"
    "contactless_approved|APPROVED|DECLINED|--reader~contactless~--script~${_sale} TAP 1234 ENTER ENTER"
    "xol_approved|APPROVED|DECLINED|--reader~xol~--script~${_sale} TAP 1234 ENTER ENTER"
    "stripe_approved|APPROVED|DECLINED|--reader~stripe~--script~${_sale} SWIPE 1234 ENTER ENTER"
    "wrong_pin_declined|DECLINED|APPROVED|--script~${_sale} INSERT 9999 ENTER ENTER"
    "bad_mac_declined|DECLINED|APPROVED|--bad-mac~--script~${_sale} INSERT 1234 ENTER ENTER"
    "cancel_at_menu||SALE|--script~CANCEL"
    "cancel_at_amount|Cancelled|APPROVED|--script~1 12 CANCEL ENTER"
    "cancel_at_card|Cancelled|APPROVED|--script~${_sale} CANCEL ENTER"
    "cancel_at_pin|PIN cancelled|APPROVED|--script~${_sale} INSERT 12 CANCEL ENTER"
    "timeout_at_amount|Timed out|APPROVED|--timeout~1~--script~1 WAIT1500 ENTER"
    # Each way the PIN entry can fail has its own message (the stripe card
    # needs its PIN; a chip card may go on to its next CVM, see below).
    "pin_enter_without_digits|No PIN entered|APPROVED|--reader~stripe~--script~${_sale} SWIPE ENTER ENTER"
    "pin_key_missing|No PIN key|APPROVED|--keys~${CMAKE_CURRENT_LIST_DIR}/keys-without-pin-key.txt~--script~${_sale} INSERT 1234 ENTER ENTER"
    # The card of a finished sale is out: the next sale waits for a card.
    "next_sale_waits_for_card|APPROVED^Cancelled|PIN cancelled|--script~${_sale} INSERT 1234 ENTER ENTER 1 500 ENTER CANCEL ENTER"
    "next_tap_sale_waits_for_card|APPROVED^Cancelled|PIN cancelled|--reader~xol~--script~${_sale} TAP 1234 ENTER ENTER 1 500 ENTER CANCEL ENTER"
    # A card shown to a reader that is not selected is ignored (and said so),
    # not kept for a later sale on that reader.
    "swipe_for_other_reader_ignored|SWIPE ignored^Cancelled|PIN cancelled|--reader~contact~--script~SWIPE 3 4 ${_sale} CANCEL ENTER"
    # Above the contactless transaction limit (500.00) a tapped card is not
    # read: the terminal asks for the chip or the stripe, and a terminal
    # with only a contactless reader ends the sale.
    "over_tap_limit_inserted|amount over the contactless limit: no tap^INSERT OR SWIPE^card on the contact card^APPROVED|card on the contactless|--script~1 50001 ENTER TAP INSERT 1234 ENTER ENTER"
    "over_tap_limit_tap_only|Over the tap limit|APPROVED^TAP CARD|--reader~contactless~--script~1 50001 ENTER TAP ENTER"
    "at_tap_limit_tapped|card on the contactless card^APPROVED|DECLINED|--reader~contactless~--script~1 50000 ENTER TAP 1234 ENTER ENTER"
    "tap_for_contact_reader_ignored|TAP ignored^Cancelled|PIN cancelled|--reader~contact~--script~TAP 3 2 ${_sale} CANCEL ENTER"
  )
  foreach(c IN LISTS _cases)
    string(REPLACE "|" ";" parts "${c}")
    list(GET parts 0 name)
    list(GET parts 1 expected)
    list(GET parts 2 unexpected)
    list(GET parts 3 args)
    string(REPLACE "~" ";" args "${args}")
    string(REPLACE "^" "|" expected "${expected}")
    string(REPLACE "^" "|" unexpected "${unexpected}")
    add_test(NAME termsim.${name} COMMAND ${_run} "${expected}" "${unexpected}" ${args})
    set_tests_properties(termsim.${name} PROPERTIES TIMEOUT 90 LABELS termsim)
  endforeach()
  # Wrong command lines end at once with status 2 and say what is wrong.
  set(_usage ${CMAKE_CURRENT_LIST_DIR}/usage_case.sh $<TARGET_FILE:termsim>)
  # name | status | text | termsim arguments (separated by ~)
  set(_usage_cases
    "headless_without_script|2|--headless needs --script or --demo|--headless"
    "timeout_not_a_number|2|--timeout takes 1 to 3600 seconds, not abc|--timeout~abc~--headless~--demo"
    "timeout_out_of_range|2|--timeout takes 1 to 3600 seconds, not 0|--timeout~0~--headless~--demo"
    "unknown_reader|2|unknown reader: bogus|--reader~bogus~--headless~--demo"
    "option_without_value|2|--keys needs a value|--headless~--demo~--keys"
    "unknown_option|2|unknown option: --frob|--frob"
    "bad_script_token|2|unknown script token: FOO|--headless~--script~1 FOO"
    "interactive_without_terminal|2|the interactive mode needs a terminal|--reader~contact"
    "repeat_out_of_range|2|--repeat takes 1 to 1000000, not 0|--repeat~0~--headless~--demo"
    "card_file_missing|1|no-such-card.json: cannot open|--card~no-such-card.json~--headless~--demo"
  )
  foreach(c IN LISTS _usage_cases)
    string(REPLACE "|" ";" parts "${c}")
    list(GET parts 0 name)
    list(GET parts 1 status)
    list(GET parts 2 text)
    list(GET parts 3 args)
    string(REPLACE "~" ";" args "${args}")
    add_test(NAME termsim.usage.${name} COMMAND ${_usage} ${status} "${text}" ${args})
    set_tests_properties(termsim.usage.${name} PROPERTIES TIMEOUT 60 LABELS termsim)
  endforeach()
  # Without a PC/SC service the status says so at start, and a sale says it
  # again instead of waiting for a card that cannot be read.
  add_test(NAME termsim.pcsc_without_service
    COMMAND ${_run} "no PC/SC reader found|No PC/SC reader" "APPROVED" --reader pcsc --script "${_sale} ENTER")
  set_tests_properties(termsim.pcsc_without_service PROPERTIES TIMEOUT 90 LABELS termsim
    ENVIRONMENT PCSCLITE_CSOCK_NAME=${CMAKE_CURRENT_BINARY_DIR}/no-pcscd-here.comm)
  # A key file named with --keys replaces the keys stored by an earlier run.
  add_test(NAME termsim.keys_option_replaces_stored_keys
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/keys_case.sh $<TARGET_FILE:termsim> ${CMAKE_CURRENT_LIST_DIR}/keys-other.txt)
  set_tests_properties(termsim.keys_option_replaces_stored_keys PROPERTIES TIMEOUT 120 LABELS termsim)
  # The receipt shows the PAN masked.
  add_test(NAME termsim.receipt_masks_pan
    COMMAND ${_run} "PRINTER|************0002|AMOUNT|12.50" "4000000000000002" --demo)
  set_tests_properties(termsim.receipt_masks_pan PROPERTIES TIMEOUT 90 LABELS termsim
    ENVIRONMENT TERMSIM_CHECK_LOG=1)
endif()

if(TARGET termsim)
  find_program(TMUX_PROGRAM tmux)
  if(TMUX_PROGRAM)
    add_test(NAME termsim.interactive_sale_through_tmux
      COMMAND ${CMAKE_CURRENT_LIST_DIR}/interactive.sh $<TARGET_FILE:termsim>)
    set_tests_properties(termsim.interactive_sale_through_tmux PROPERTIES TIMEOUT 120 LABELS termsim)
  endif()
endif()

# Each card profile of the card engine end to end: the outcome, the CVM,
# the TVR bits the sale must set and must not set, the receipt's fields.
if(TARGET termsim)
  set(_profile_run ${CMAKE_CURRENT_LIST_DIR}/profile_case.sh $<TARGET_FILE:termsim>)
  set(_profiles ${PROJECT_SOURCE_DIR}/tools/devices/card/profiles)
  set(_ok "# emv: APPROVED (AUTH")
  set(_chip "receipt:ENTRY                       CHIP")
  # TVR bits: byte 1 80 no offline data authentication, 40 SDA failed,
  # 08 DDA failed, 04 CDA failed, 02 SDA selected; byte 2 40 expired;
  # byte 3 80 cardholder verification failed, 20 PIN try limit exceeded,
  # 08 PIN not entered, 04 online PIN entered; byte 4 80 over the floor
  # limit; byte 5 40 issuer authentication failed.
  # name | profile | expected (^) | unexpected (^) | TVR set | TVR clear | termsim arguments (~);
  # receipt:FIELD is the printed line of that field (see profile_case.sh).
  set(_profile_cases
    "online_pin|online-pin|# acquirer: response code 00^${_ok}^ TC TVR ^CVM 420300 ONLINE PIN^ODA SDA^receipt:CARD            ************0002^receipt:AID               A0000009991010^receipt:APP                   TEST DEBIT^${_chip}^receipt:CVM                   ONLINE PIN^receipt:ATC                         0011^receipt:TC  ^receipt:RESULT                  APPROVED|DECLINED^SIGN BELOW|0200048000|CC60A80040|--script~${_sale} INSERT 1234 ENTER ENTER"
    "online_pin_bypassed|online-pin|${_ok}^CVM 1E0300 SIGNATURE^receipt:CVM                    SIGNATURE^SIGN BELOW|DECLINED|0200088000|CC00840000|--script~${_sale} INSERT ENTER ENTER"
    "online_pin_wrong|online-pin|# acquirer: response code 55^DECLINED (Incorrect PIN) AAC^receipt:RESULT                  DECLINED|APPROVED|0200048000|CC00800000|--script~${_sale} INSERT 9999 ENTER ENTER"
    "offline_pin|offline-pin|${_ok}^ TC TVR ^CVM 410302 OFFLINE PIN^ODA DDA^receipt:CVM                  OFFLINE PIN^receipt:CARD            ************0010|DECLINED^ONLINE PIN|0000008000|CE00AC0040|--script~${_sale} INSERT 1234 ENTER ENTER"
    "offline_pin_second_try|offline-pin|INCORRECT PIN^TRIES LEFT 2^PIN OK^${_ok}^CVM 410302 OFFLINE PIN|DECLINED|0000000000|CE00AC0040|--script~${_sale} INSERT 9999 ENTER 1234 ENTER ENTER"
    "pin_blocked|pin-blocked|CVM 010301 FAILED^receipt:CVM                       FAILED|ENTER PIN (OFFLINE)|0000A00000|CC00040000|--script~${_sale} INSERT ENTER"
    "expired|expired|${_ok}^receipt:CARD            ************0044|DECLINED|0040000000|CC20000000|--script~${_sale} INSERT 1234 ENTER ENTER"
    "sda_fail|sda-fail|${_ok}^ODA SDA|DECLINED|4200000000|8C40000000|--script~${_sale} INSERT 1234 ENTER ENTER"
    "cda|cda|${_ok}^ODA CDA^ TC TVR |DECLINED|0000048000|CE00800040|--script~${_sale} INSERT 1234 ENTER ENTER"
    # Below the floor limit of a terminal without online PIN the card's TC
    # (CDA-signed) approves offline.
    "cda_offline|cda|# emv: APPROVED (Approved offline) TC^ODA CDA^CVM 1E0300 SIGNATURE^receipt:RESPONSE CODE                 --^Approved offline - SIGN BELOW|# acquirer:^DECLINED|0000000000|FFFFFFFFFF|--terminal~${CMAKE_CURRENT_LIST_DIR}/terminal-offline.json~--script~${_sale} INSERT ENTER"
    "issuer_declines|issuer-declines|# acquirer: response code 05^# emv: DECLINED (Declined by issuer) AAC^receipt:RESULT                  DECLINED^receipt:RESPONSE CODE                 05|APPROVED|0200048000|CC00800040|--script~${_sale} INSERT 1234 ENTER ENTER"
    "card_declines|card-declines|# emv: DECLINED (Declined offline by card) AAC^receipt:RESPONSE CODE                 --|APPROVED^# acquirer:|0200000000|CC00800000|--script~${_sale} INSERT 1234 ENTER ENTER"
    "two_apps_second|two-apps|TEST DEBIT^TEST CREDIT^${_ok}^receipt:APP                  TEST CREDIT^receipt:AID               A0000009992020^receipt:CARD            ************0192|DECLINED|0200040000|CC00800000|--script~${_sale} INSERT 2 1234 ENTER ENTER"
    "two_apps_cancelled|two-apps|Cancelled|APPROVED^DECLINED^ENTER PIN|-|-|--script~${_sale} INSERT CANCEL ENTER"
    "contactless_no_cvm|contactless|${_ok}^CVM 1F0002 NO CVM^ODA DDA^receipt:ENTRY                CONTACTLESS^receipt:CARD            ************0028|ENTER PIN^DECLINED|0000008000|CE00AC0040|--script~${_sale} TAP ENTER"
    "contactless_over_cvm_limit|contactless|${_ok}^CVM 420300 ONLINE PIN^receipt:ENTRY                CONTACTLESS|DECLINED^OFFLINE|0000048000|CE00800040|--script~1 6000 ENTER TAP 1234 ENTER ENTER"
    "contactless_xol|contactless|${_ok}^card on the contactless card (Xol link)^CVM 1F0002 NO CVM|DECLINED|0000008000|CE00AC0040|--reader~xol~--script~${_sale} TAP ENTER"
    "contactless_inserted|contactless|sale ended: Card error|APPROVED^ENTER PIN|-|-|--reader~contact~--script~${_sale} INSERT ENTER"
    "fallback|fallback|fallback to the stripe^CHIP ERROR - SWIPE^# acquirer: APPROVED (AUTH^receipt:ENTRY            FALLBACK STRIPE^receipt:CARD            ************0101|# emv:|-|-|--script~${_sale} INSERT SWIPE 1234 ENTER ENTER"
  )
  foreach(c IN LISTS _profile_cases)
    string(REPLACE "|" ";" parts "${c}")
    list(GET parts 0 name)
    list(GET parts 1 profile)
    list(GET parts 2 expected)
    list(GET parts 3 unexpected)
    list(GET parts 4 tvrset)
    list(GET parts 5 tvrclear)
    list(GET parts 6 args)
    string(REPLACE "~" ";" args "${args}")
    add_test(NAME termsim.profile.${name}
      COMMAND ${_profile_run} ${_profiles}/${profile}.json "${expected}" "${unexpected}" ${tvrset} ${tvrclear} ${args})
    set_tests_properties(termsim.profile.${name} PROPERTIES TIMEOUT 90 LABELS termsim)
  endforeach()
endif()

# The soak: 10,000 scripted EMV sales in one termsim process, memory and
# descriptors flat. It takes about half an hour, so it runs only when asked:
#   ctest -C soak -R termsim_soak          (TERMSIM_SOAK_SALES=N for fewer)
# scripts/test.sh runs it with a few hundred sales.
if(TARGET termsim)
  add_executable(termsim_soak ${CMAKE_CURRENT_LIST_DIR}/soak_test.cpp)
  target_link_libraries(termsim_soak PRIVATE termsdk_testsupport GTest::gtest_main)
  termsdk_warnings(termsim_soak)
  target_compile_definitions(termsim_soak PRIVATE TERMSIM_BINARY="$<TARGET_FILE:termsim>")
  add_dependencies(termsim_soak termsim)
  add_test(NAME termsim_soak CONFIGURATIONS soak COMMAND termsim_soak)
  set_tests_properties(termsim_soak PROPERTIES TIMEOUT 5400 LABELS soak)
endif()

# A sale with the PC/SC back end against the shared PC/SC bed.
if(TARGET termsim AND TARGET vcard AND DEFINED TERMSDK_PCSC_BED_DIR)
  termsdk_test(termsim_pcsc
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/termsim_pcsc_test.cpp ${PROJECT_SOURCE_DIR}/tests/integration/PcscBed.cpp
    PROPERTIES FIXTURES_REQUIRED pcsc_bed RESOURCE_LOCK pcsc_bed TIMEOUT 90
      ENVIRONMENT TERMSDK_VCARD_CONTROL=${TERMSDK_PCSC_BED_DIR}/vcard.sock)
  target_include_directories(termsim_pcsc PRIVATE ${PROJECT_SOURCE_DIR}/tests/integration)
  target_link_libraries(termsim_pcsc PRIVATE PkgConfig::PCSC)
  target_compile_definitions(termsim_pcsc PRIVATE TERMSIM_BINARY="$<TARGET_FILE:termsim>")
  add_dependencies(termsim_pcsc termsim)
endif()

# The application's EMV pieces and the demo acquirer's issuer side.
if(TARGET termsim_emv)
  termsdk_test(termsim_emv_unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/emv_test.cpp
      ${PROJECT_SOURCE_DIR}/tools/termsim/Acquirer.cpp ${PROJECT_SOURCE_DIR}/tools/termsim/DemoCrypto.cpp
      ${PROJECT_SOURCE_DIR}/tools/termsim/Message.cpp
    LIBS termsim_emv)
  target_include_directories(termsim_emv_unit PRIVATE ${PROJECT_SOURCE_DIR}/tools/termsim)
endif()
if(TARGET termsim_emv)
  termsdk_test(termsim_emv_kernel SOURCES ${CMAKE_CURRENT_LIST_DIR}/emv_kernel_test.cpp LIBS termsim_emv)
endif()
