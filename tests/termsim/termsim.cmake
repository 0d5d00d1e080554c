# The simulator end to end: scripted sales through every virtual card back
# end, declines, cancels and a time-out.
if(TARGET termsim AND NOT CMAKE_CROSSCOMPILING)
  set(_run ${CMAKE_CURRENT_LIST_DIR}/run_case.sh $<TARGET_FILE:termsim>)
  set(_sale "1 1250 ENTER")
  # name | exit status | expected texts | unexpected texts | termsim arguments
  # (separated by ~); ^ separates several texts of one field. The status is
  # the outcome of the last sale (0 approved, 3 declined by the acquirer, 5
  # cancelled or timed out, 6 a device or key error).
  set(_cases
    "demo_contact_approved|0|emv: APPROVED^card on the contact card|DECLINED|--demo"
    # --demo shows the card to the first reader of the list, before or after --demo.
    "demo_contactless_approved|0|emv: APPROVED^reader: contactless card (module link)|DECLINED|--demo~--reader~contactless"
    "demo_xol_approved|0|emv: APPROVED^reader: contactless card (Xol link)|DECLINED|--reader=xol~--demo"
    "demo_stripe_approved|0|acquirer: APPROVED^ENTRY                     STRIPE|DECLINED|--demo~--reader~stripe"
    "demo_tap_first_in_list|0|emv: APPROVED^card on the contactless card (module link)|DECLINED|--reader~contactless,contact,stripe~--demo"
    "script_after_demo_wins|5|Cancelled|APPROVED|--demo~--script~1 5 CANCEL"
    "contactless_approved|0|APPROVED|DECLINED|--reader~contactless~--script~${_sale} TAP ENTER"
    "xol_approved|0|APPROVED|DECLINED|--reader~xol~--script~${_sale} TAP ENTER"
    "stripe_approved|0|APPROVED|DECLINED|--reader~stripe~--script~${_sale} SWIPE 1234 ENTER ENTER"
    # --opt=value is --opt value.
    "options_with_equals_approved|0|APPROVED^reader: contactless card (Xol link)|DECLINED|--reader=xol~--timeout=30~--script=${_sale} TAP ENTER"
    "wrong_pin_declined|3|DECLINED^Incorrect PIN|APPROVED|--script~${_sale} INSERT 9999 ENTER ENTER"
    "bad_mac_declined|3|DECLINED^MAC check failed|APPROVED|--bad-mac~--script~${_sale} INSERT 1234 ENTER ENTER"
    "cancel_at_menu|0||SALE|--script~CANCEL"
    "exit_from_menu|0|MAIN MENU|SALE|--script~4"
    "cancel_at_amount|5|Cancelled|APPROVED|--script~1 12 CANCEL ENTER"
    "cancel_at_card|5|Cancelled|APPROVED|--script~${_sale} CANCEL ENTER"
    "cancel_at_pin|5|PIN cancelled|APPROVED|--script~${_sale} INSERT 12 CANCEL ENTER"
    "timeout_at_amount|5|Timed out|APPROVED|--timeout~1~--script~1 WAIT1500 ENTER"
    # Each way the PIN entry can fail has its own message (the stripe card
    # needs its PIN; a chip card may go on to its next CVM, see the profile
    # cases).
    "pin_enter_without_digits|5|No PIN entered|APPROVED|--reader~stripe~--script~${_sale} SWIPE ENTER ENTER"
    # The status is that of the last sale, also when the menu ends the run.
    # A script that ends inside a sale: unfinished counts as cancelled, but
    # once the outcome is known, it counts.
    "script_ends_at_card|5|INSERT, TAP OR SWIPE|APPROVED|--script~${_sale}"
    "script_ends_at_result|0|emv: APPROVED||--script~${_sale} INSERT 1234 ENTER"
    "script_ends_at_decline|3|emv: DECLINED||--script~${_sale} INSERT 9999 ENTER"
    "declined_then_approved|0|DECLINED^APPROVED||--script~${_sale} INSERT 9999 ENTER ENTER ${_sale} INSERT 1234 ENTER ENTER"
    "approved_then_declined_then_exit|3|APPROVED^DECLINED||--script~${_sale} INSERT 1234 ENTER ENTER ${_sale} INSERT 9999 ENTER ENTER 4"
    # The card of a finished sale is out: the next sale waits for a card.
    "next_sale_waits_for_card|5|APPROVED^Cancelled|PIN cancelled|--script~${_sale} INSERT 1234 ENTER ENTER 1 500 ENTER CANCEL ENTER"
    "next_tap_sale_waits_for_card|5|APPROVED^Cancelled|PIN cancelled|--reader~xol~--script~${_sale} TAP 1234 ENTER ENTER 1 500 ENTER CANCEL ENTER"
    # A card shown to a reader that is not selected is ignored (and said so),
    # not kept for a later sale on that reader.
    "swipe_for_other_reader_ignored|5|SWIPE ignored^Cancelled|PIN cancelled|--reader~contact~--script~SWIPE 3 4 ${_sale} CANCEL ENTER"
    "tap_for_contact_reader_ignored|5|TAP ignored^Cancelled|PIN cancelled|--reader~contact~--script~TAP 3 2 ${_sale} CANCEL ENTER"
    # Above the contactless transaction limit (500.00) a tapped card is not
    # read: the terminal asks for the chip or the stripe, and a terminal
    # with only a contactless reader ends the sale.
    "over_tap_limit_inserted|0|amount over the contactless limit: no tap^INSERT OR SWIPE^card on the contact card^APPROVED|card on the contactless|--script~1 50001 ENTER TAP INSERT 1234 ENTER ENTER"
    "over_tap_limit_tap_only|5|Over the tap limit|APPROVED^TAP CARD|--reader~contactless~--script~1 50001 ENTER TAP ENTER"
    # A chip card (service code 201) swiped at a chip terminal is asked for
    # its chip; a stripe-only terminal takes the stripe.
    "chip_card_swiped_uses_chip|0|USE CHIP^chip card swiped: use the chip^card on the contact card^emv: APPROVED|ENTRY                     STRIPE^FALLBACK|--script~${_sale} SWIPE INSERT 1234 ENTER ENTER"
    "chip_card_swiped_stripe_only|0|acquirer: APPROVED^ENTRY                     STRIPE|USE CHIP|--reader~stripe~--script~${_sale} SWIPE 1234 ENTER ENTER"
    "chip_card_swiped_then_cancelled|5|USE CHIP^Cancelled|APPROVED|--script~${_sale} SWIPE CANCEL ENTER"
    # The limit itself is over it: a tap is for amounts below it.
    "at_tap_limit_tap_only|5|Over the tap limit|APPROVED^TAP CARD|--reader~contactless~--script~1 50000 ENTER TAP ENTER"
    "below_tap_limit_tapped|0|card on the contactless card^APPROVED|DECLINED|--reader~contactless~--script~1 49999 ENTER TAP 1234 ENTER ENTER"
    # One card shown to two readers is one card: its ATC rises from the
    # inserted sale to the tapped one, and the issuer, which declines a
    # repeated ATC, approves both.
    "same_card_inserted_then_tapped|0|ATC                         0011^ATC                         0012^AUTH stan=000002 atc=0012 code=00|DECLINED|--reader~contact,contactless~--script~${_sale} INSERT 1234 ENTER ENTER ${_sale} TAP ENTER"
    # Scripts that check: met checks let the script go on; the first one
    # not met ends termsim with status 8, the check and the screen on
    # stderr (--timeout 1: a check waits as long as a dialog).
    "expect_met|0|RESULT                  APPROVED|failed|--script~1 1250 ENTER EXPECT \"INSERT, TAP OR SWIPE\" INSERT EXPECT \"ENTER PIN\" 1234 ENTER EXPECT APPROVED ENTER EXPECT-PRINT \"RESULT                  APPROVED\" EXPECT-PRINT AUTH EXPECT \"MAIN MENU\" EXPECT-EXIT 0"
    "expect_exit_of_a_decline|3|DECLINED|failed|--script~${_sale} INSERT 9999 ENTER ENTER EXPECT-EXIT 3"
    "expect_not_shown|8|termsim: EXPECT \"DECLINED\" failed: no line of the LCD showed it within 1 s^termsim: the screen:|PRINTER|--timeout~1~--script~${_sale} INSERT 1234 ENTER EXPECT DECLINED ENTER"
    "expect_print_not_printed|8|termsim: EXPECT-PRINT \"DECLINED\" failed: no line printed showed it within 1 s^termsim: the screen:||--timeout~1~--script~${_sale} INSERT 1234 ENTER ENTER EXPECT-PRINT DECLINED 4"
    "expect_exit_not_met|8|termsim: EXPECT-EXIT 0 failed: the application ended with status 3^termsim: the screen:||--script~${_sale} INSERT 9999 ENTER ENTER EXPECT-EXIT 0"
    "expect_left_when_the_application_ends|8|termsim: EXPECT \"RECEIPT\" failed: the application ended (status 0) before it was met||--script~4 EXPECT RECEIPT"
    # The keys after a check that fails are not typed.
    "expect_fails_before_the_keys_after_it|8|EXPECT \"ENTER PIN\" failed|AMOUNT|--timeout~1~--script~EXPECT \"ENTER PIN\" 1"
  )
  foreach(c IN LISTS _cases)
    string(REPLACE "|" ";" parts "${c}")
    list(GET parts 0 name)
    list(GET parts 1 status)
    list(GET parts 2 expected)
    list(GET parts 3 unexpected)
    list(GET parts 4 args)
    string(REPLACE "~" ";" args "${args}")
    string(REPLACE "^" "|" expected "${expected}")
    string(REPLACE "^" "|" unexpected "${unexpected}")
    add_test(NAME termsim.${name} COMMAND ${_run} ${status} "${expected}" "${unexpected}" ${args})
    set_tests_properties(termsim.${name} PROPERTIES TIMEOUT 90 LABELS termsim)
  endforeach()
  # A recorded demo sale replays without a difference on each virtual
  # reader; against another card the replay reports the first difference.
  set(_record ${CMAKE_CURRENT_LIST_DIR}/record_case.sh $<TARGET_FILE:termsim>)
  foreach(_reader contact contactless xol stripe)
    add_test(NAME termsim.record.replay_${_reader} COMMAND ${_record} replay ${_reader})
    set_tests_properties(termsim.record.replay_${_reader} PROPERTIES TIMEOUT 120 LABELS termsim)
  endforeach()
  add_test(NAME termsim.record.replay_other_card COMMAND ${_record} replay contact --card offline-pin)
  add_test(NAME termsim.record.replay_other_reader COMMAND ${_record} replay xol --card contactless)
  set_tests_properties(termsim.record.replay_other_card termsim.record.replay_other_reader
    PROPERTIES TIMEOUT 120 LABELS termsim)
  # No cardholder data and no PIN digit in a recording, on every virtual
  # reader (a PIN asked each time; PC/SC is in termsim_pcsc).
  # name | reader | PAN | keys recorded | script | termsim arguments (~)
  set(_pinned "* * * * ENTER ENTER")
  set(_clean_cases
    "contact|contact|4000000000000002|1 1 2 5 0 ENTER ${_pinned}|${_sale} INSERT 1234 ENTER ENTER|"
    "contact_offline_pin|contact|4000000000000010|1 1 2 5 0 ENTER ${_pinned}|${_sale} INSERT 1234 ENTER ENTER|--card~offline-pin"
    "contactless|contactless|4000000000000028|1 6 0 0 0 ENTER ${_pinned}|1 6000 ENTER TAP 1234 ENTER ENTER|--card~contactless"
    "xol|xol|4000000000000028|1 6 0 0 0 ENTER ${_pinned}|1 6000 ENTER TAP 1234 ENTER ENTER|--card~contactless"
    "stripe|stripe|4000000000000002|1 1 2 5 0 ENTER ${_pinned}|${_sale} SWIPE 1234 ENTER ENTER|"
  )
  foreach(c IN LISTS _clean_cases)
    string(REPLACE "|" ";" parts "${c}")
    list(GET parts 0 name)
    list(GET parts 1 reader)
    list(GET parts 2 pan)
    list(GET parts 3 keys)
    list(GET parts 4 script)
    list(GET parts 5 args)
    string(REPLACE "~" ";" args "${args}")
    add_test(NAME termsim.record.no_cardholder_data_${name}
      COMMAND ${_record} clean ${reader} ${pan} TEST/CARDHOLDER "${keys}" "${script}" ${args})
    set_tests_properties(termsim.record.no_cardholder_data_${name} PROPERTIES TIMEOUT 120 LABELS termsim)
  endforeach()
  # Help and version go to stdout with status 0; wrong command lines end at
  # once with status 2 and say on stderr what is wrong; a work directory
  # that cannot be used ends with status 1.
  set(_usage ${CMAKE_CURRENT_LIST_DIR}/usage_case.sh $<TARGET_FILE:termsim>)
  # name | status | stream (out or err) | text | termsim arguments (separated by ~)
  set(_usage_cases
    "help|0|out|usage: termsim [--headless]|--help"
    "help_short|0|out|Exit status of a scripted run|-h"
    "help_lists_statuses|0|out|  5  cancelled or timed out|--help"
    "help_before_bad_option|0|out|usage: termsim|--help~--frob"
    "version|0|out|termsim ${PROJECT_VERSION}|--version"
    "version_names_library|0|out|termsdk ${PROJECT_VERSION} (SDK-V|--version"
    "headless_without_script|2|err|--headless needs --script, --demo, --replay or --web|--headless"
    "timeout_not_a_number|2|err|--timeout takes 1 to 3600 seconds, not abc|--timeout~abc~--headless~--demo"
    "timeout_out_of_range|2|err|--timeout takes 1 to 3600 seconds, not 0|--timeout~0~--headless~--demo"
    "timeout_equals_not_a_number|2|err|--timeout takes 1 to 3600 seconds, not 1x|--timeout=1x~--headless~--demo"
    "unknown_reader|2|err|unknown reader: bogus|--reader~bogus~--headless~--demo"
    "unknown_reader_equals|2|err|unknown reader: bogus|--reader=bogus~--headless~--demo"
    "option_without_value|2|err|--keys needs a value|--headless~--demo~--keys"
    "option_with_empty_value|2|err|--keys needs a value|--headless~--demo~--keys="
    "flag_with_value|2|err|--headless takes no value|--headless=yes~--demo"
    "unknown_option|2|err|unknown option: --frob|--frob"
    "unknown_option_equals|2|err|unknown option: --frob|--frob=1"
    "bad_script_token|2|err|unknown script token: FOO|--headless~--script~1 FOO"
    "expect_quote_open|2|err|unterminated quote in the script|--headless~--script~EXPECT \"SALE"
    "expect_exit_not_last|2|err|EXPECT-EXIT is the script's last event: ENTER follows it|--headless~--script~EXPECT-EXIT 0 ENTER"
    "replay_with_script|2|err|--replay takes no --script or --demo|--headless~--demo~--replay~x.jsonl"
    "replay_with_repeat|2|err|--replay takes no --repeat|--headless~--repeat~2~--replay~x.jsonl"
    "replay_missing|1|err|none.jsonl: cannot open the recording|--headless~--replay~@WORK@/none.jsonl"
    "record_unwritable|1|err|cannot write the recording @WORK@/missing/r.jsonl|--headless~--demo~--record~@WORK@/missing/r.jsonl"
    "interactive_without_terminal|2|err|the interactive mode needs a terminal|--reader~contact"
    "workdir_parent_missing|1|err|the parent of the work directory @WORK@/missing/data does not exist: @WORK@/missing|--headless~--demo~--workdir~@WORK@/missing/data"
    "workdir_is_a_file|1|err|cannot make the work directory @WORK@/out|--headless~--demo~--workdir~@WORK@/out"
    "key_file_missing|6|err|cannot open the key file @WORK@/none.txt|--headless~--demo~--keys~@WORK@/none.txt"
    "repeat_out_of_range|2|err|--repeat takes 1 to 1000000, not 0|--repeat~0~--headless~--demo"
    "web_port_out_of_range|2|err|--web-port takes 1 to 65535, not 65536|--web-port~65536~--headless"
    "web_port_not_a_number|2|err|--web-port takes 1 to 65535, not 80x|--web-port=80x~--headless"
    "web_takes_no_value|2|err|--web takes no value|--web=1~--headless"
    "log_cap_too_small|2|err|--log-cap takes 4K to 1024G (bytes, or with K, M or G), not 100|--log-cap~100~--headless~--demo"
    "log_cap_bad_unit|2|err|--log-cap takes 4K to 1024G (bytes, or with K, M or G), not 16X|--log-cap=16X~--headless~--demo"
    "help_names_log_cap|0|out|--log-cap SIZE|--help"
    "reader_twice_of_a_kind|2|err|unknown reader: xol (one reader of each kind)|--reader~contactless,xol~--headless~--demo"
    "card_file_missing|1|err|no-such-card.json: cannot open|--card~no-such-card.json~--headless~--demo"
    "terminal_file_missing|1|err|no-such-terminal.json|--terminal~no-such-terminal.json~--headless~--demo"
  )
  foreach(c IN LISTS _usage_cases)
    string(REPLACE "|" ";" parts "${c}")
    list(GET parts 0 name)
    list(GET parts 1 status)
    list(GET parts 2 stream)
    list(GET parts 3 text)
    list(GET parts 4 args)
    string(REPLACE "~" ";" args "${args}")
    add_test(NAME termsim.usage.${name} COMMAND ${_usage} ${status} ${stream} "${text}" ${args})
    set_tests_properties(termsim.usage.${name} PROPERTIES TIMEOUT 60 LABELS termsim)
  endforeach()
  # Without a PC/SC service the status says so at start, and a sale says it
  # again instead of waiting for a card that cannot be read.
  add_test(NAME termsim.pcsc_without_service
    COMMAND ${_run} 6 "no PC/SC reader found|No PC/SC reader" "APPROVED" --reader pcsc --script "${_sale} ENTER")
  set_tests_properties(termsim.pcsc_without_service PROPERTIES TIMEOUT 90 LABELS termsim
    ENVIRONMENT PCSCLITE_CSOCK_NAME=${CMAKE_CURRENT_BINARY_DIR}/no-pcscd-here.comm)
  # The stored keys follow the key file of each run (checked by their check
  # values, stored again when they differ).
  add_test(NAME termsim.stored_keys_follow_the_key_file
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/keys_case.sh $<TARGET_FILE:termsim> ${CMAKE_CURRENT_LIST_DIR}/keys-other.txt)
  set_tests_properties(termsim.stored_keys_follow_the_key_file PROPERTIES TIMEOUT 180 LABELS termsim)
  # The records of a sale: receipts whole or not at all, status 9 when one
  # is lost, the log's cap.
  add_test(NAME termsim.records_of_a_sale COMMAND ${CMAKE_CURRENT_LIST_DIR}/records_case.sh $<TARGET_FILE:termsim>)
  set_tests_properties(termsim.records_of_a_sale PROPERTIES TIMEOUT 180 LABELS termsim)
  # One termsim at a time in a work directory.
  add_test(NAME termsim.workdir_lock COMMAND ${CMAKE_CURRENT_LIST_DIR}/lock_case.sh $<TARGET_FILE:termsim>)
  set_tests_properties(termsim.workdir_lock PROPERTIES TIMEOUT 120 LABELS termsim)
  # The demo keys are found from the binary: the install prefix's
  # share/termsim, then beside the binary.
  add_test(NAME termsim.data_found_from_the_binary
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/data_case.sh $<TARGET_FILE:termsim> ${PROJECT_SOURCE_DIR}/tools/termsim/demo-keys.txt)
  set_tests_properties(termsim.data_found_from_the_binary PROPERTIES TIMEOUT 180 LABELS termsim)
  # Key files: each fault stops termsim naming the file (and the line of a
  # bad line) on stderr with status 6; good files in other shapes sell.
  set(_keyfile ${CMAKE_CURRENT_LIST_DIR}/keyfile_case.sh $<TARGET_FILE:termsim>)
  set(_tmk "TMK 1 0123456789ABCDEFFEDCBA9876543210")
  set(_pin "PINWK 1 FD7AF640961CDB8B5CCFBE13B358FE6E")
  set(_mac "MACWK 1 1F0E1BFFA5BC7EB11A4D672DCA6CB335")
  set(_des "DESWK 1 4230EF1CB26849551FD1B02B237AF9AE")
  set(_demo "${_tmk}\\n${_pin}\\n${_mac}\\n${_des}\\n")
  # name | status | text (@FILE@ is the file) | content (\n, \r)
  set(_keyfile_cases
    "empty|6|@FILE@: the key file holds no key (it needs TMK, PINWK, MACWK and DESWK of index 1)|"
    "comments_only|6|@FILE@: the key file holds no key (it needs TMK, PINWK, MACWK and DESWK of index 1)|# keys\\n\\n   # none\\n"
    "unknown_kind|6|@FILE@:2: unknown key kind KEK (TMK, PINWK, MACWK or DESWK)|${_tmk}\\nKEK 1 00112233445566778899AABBCCDDEEFF\\n"
    "short_key|6|@FILE@:3: the PINWK key has 4 bytes, not 8, 16 or 24|# demo\\n${_tmk}\\nPINWK 1 FD7AF640\\n"
    "short_mac_key|6|@FILE@:1: the MACWK key has 8 bytes, not the 16 of an X9.19 MAC key|MACWK 1 1F0E1BFFA5BC7EB1\\n"
    "odd_digits|6|@FILE@:1: odd number of hex digits in the TMK key|TMK 1 0123456789ABCDEFF\\n"
    "not_hex|6|@FILE@:1: the TMK key is not hexadecimal|TMK 1 0123456789ABCDEG\\n"
    "trailing_junk|6|@FILE@:2: unexpected text after the key: FF|${_tmk}\\n${_pin} FF\\n"
    "missing_hex|6|@FILE@:1: expected KIND INDEX HEX|TMK 1\\n"
    "bad_index|6|@FILE@:1: the key index is 0 to 255, not 256|TMK 256 0123456789ABCDEFFEDCBA9876543210\\n"
    "second_key_of_a_kind|6|@FILE@:5: a second PINWK key of index 1 (the first is on line 2)|${_demo}${_pin}\\n"
    "missing_kind|6|@FILE@: no DESWK key of index 1 (the demo needs TMK, PINWK, MACWK and DESWK)|${_tmk}\\n${_pin}\\n${_mac}\\n"
    "kind_only_of_other_index|6|@FILE@: no MACWK key of index 1 (the demo needs TMK, PINWK, MACWK and DESWK)|${_tmk}\\n${_pin}\\nMACWK 2 1F0E1BFFA5BC7EB11A4D672DCA6CB335\\n${_des}\\n"
    # Good files: CRLF line ends, comments after a key, the master key last,
    # keys of other indexes beside.
    "crlf_lines|0|emv: APPROVED|${_tmk}\\r\\n${_pin}\\r\\n${_mac}\\r\\n${_des}\\r\\n"
    "comments_after_keys|0|emv: APPROVED|${_tmk} # master\\n${_pin}  #pin\\n${_mac}\\n${_des}\\n"
    "master_key_last|0|emv: APPROVED|${_pin}\\n${_mac}\\n${_des}\\n${_tmk}\\n"
    "other_indexes_beside|0|emv: APPROVED|${_demo}TMK 2 00112233445566778899AABBCCDDEEFF\\nMACWK 2 1F0E1BFFA5BC7EB11A4D672DCA6CB335\\n"
  )
  foreach(c IN LISTS _keyfile_cases)
    string(REPLACE "|" ";" parts "${c}")
    list(GET parts 0 name)
    list(GET parts 1 status)
    list(GET parts 2 text)
    list(GET parts 3 content)
    add_test(NAME termsim.keyfile.${name} COMMAND ${_keyfile} ${status} "${text}" "${content}")
    set_tests_properties(termsim.keyfile.${name} PROPERTIES TIMEOUT 90 LABELS termsim)
  endforeach()
  # The README and the man page say what termsim does: the captured sale,
  # the exit statuses.
  add_test(NAME termsim.docs_match_termsim
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/docs_case.sh $<TARGET_FILE:termsim> ${PROJECT_SOURCE_DIR}/README.md
            ${PROJECT_SOURCE_DIR}/tools/termsim/termsim.1)
  set_tests_properties(termsim.docs_match_termsim PROPERTIES TIMEOUT 90 LABELS termsim)
  # The receipt shows the PAN masked.
  add_test(NAME termsim.receipt_masks_pan
    COMMAND ${_run} 0 "PRINTER|************0002|AMOUNT|12.50" "4000000000000002" --demo)
  set_tests_properties(termsim.receipt_masks_pan PROPERTIES TIMEOUT 90 LABELS termsim
    ENVIRONMENT TERMSIM_CHECK_LOG=1)
  # An interactive sale on a terminal, where tmux is there to be one.
  find_program(TMUX_PROGRAM tmux)
  if(TMUX_PROGRAM)
    add_test(NAME termsim.interactive_sale_through_tmux
      COMMAND ${CMAKE_CURRENT_LIST_DIR}/interactive.sh $<TARGET_FILE:termsim>)
    set_tests_properties(termsim.interactive_sale_through_tmux PROPERTIES TIMEOUT 120 LABELS termsim)
  endif()
  # A sale with the PC/SC back end against the shared PC/SC bed.
  termsdk_pcsc_test(termsim_pcsc
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/termsim_pcsc_test.cpp
    PROPERTIES TIMEOUT 90)
  if(TARGET termsim_pcsc)
    target_compile_definitions(termsim_pcsc PRIVATE TERMSIM_BINARY="$<TARGET_FILE:termsim>")
    add_dependencies(termsim_pcsc termsim)
  endif()
endif()

# Each card profile of the card engine end to end: the outcome, the CVM,
# the TVR bits the sale must set and must not set, the receipt's fields.
if(TARGET termsim AND NOT CMAKE_CROSSCOMPILING)
  set(_profile_run ${CMAKE_CURRENT_LIST_DIR}/profile_case.sh $<TARGET_FILE:termsim>)
  set(_profiles ${PROJECT_SOURCE_DIR}/tools/devices/card/profiles)
  set(_ok "# emv: APPROVED (AUTH")
  set(_offline_terminal ${PROJECT_SOURCE_DIR}/tools/devices/card/terminal-offline.json)
  set(_chip "receipt:ENTRY                       CHIP")
  # TVR bits: byte 1 80 no offline data authentication, 40 SDA failed,
  # 08 DDA failed, 04 CDA failed, 02 SDA selected; byte 2 40 expired;
  # byte 3 80 cardholder verification failed, 20 PIN try limit exceeded,
  # 08 PIN not entered, 04 online PIN entered; byte 4 80 over the floor
  # limit; byte 5 40 issuer authentication failed.
  # name | exit status | profile | expected (^) | unexpected (^) | TVR set | TVR clear |
  # termsim arguments (~);
  # receipt:FIELD is the printed line of that field (see profile_case.sh).
  set(_profile_cases
    "online_pin|0|online-pin|# acquirer: response code 00^${_ok}^ TC TVR ^CVM 420300 ONLINE PIN^ODA SDA^receipt:CARD            ************0002^receipt:AID               A0000009991010^receipt:APP                   TEST DEBIT^${_chip}^receipt:CVM                   ONLINE PIN^receipt:ATC                         0011^receipt:TC  ^receipt:RESULT                  APPROVED|DECLINED^SIGN BELOW|0200048000|CC60A80040|--script~${_sale} INSERT 1234 ENTER ENTER"
    "online_pin_bypassed|0|online-pin|${_ok}^CVM 1E0300 SIGNATURE^receipt:CVM                    SIGNATURE^SIGN BELOW|DECLINED|0200088000|CC00840000|--script~${_sale} INSERT ENTER ENTER"
    "online_pin_wrong|3|online-pin|# acquirer: response code 55^DECLINED (Incorrect PIN) AAC^receipt:RESULT                  DECLINED|APPROVED|0200048000|CC00800000|--script~${_sale} INSERT 9999 ENTER ENTER"
    "offline_pin|0|offline-pin|${_ok}^ TC TVR ^CVM 410302 OFFLINE PIN^ODA DDA^receipt:CVM                  OFFLINE PIN^receipt:CARD            ************0010|DECLINED^ONLINE PIN|0000008000|CE00AC0040|--script~${_sale} INSERT 1234 ENTER ENTER"
    "offline_pin_second_try|0|offline-pin|INCORRECT PIN^TRIES LEFT 2^PIN OK^${_ok}^CVM 410302 OFFLINE PIN|DECLINED|0000000000|CE00AC0040|--script~${_sale} INSERT 9999 ENTER 1234 ENTER ENTER"
    "pin_blocked|0|pin-blocked|CVM 010301 FAILED^receipt:CVM                       FAILED|ENTER PIN (OFFLINE)|0000A00000|CC00040000|--script~${_sale} INSERT ENTER"
    # The demo issuer declines what the TVR shows failed (its key file's
    # decline rules: an expired application, a failed SDA, DDA or CDA).
    "expired|3|expired|# acquirer: response code 05^# emv: DECLINED (Declined by issuer) AAC^receipt:CARD            ************0044^receipt:RESPONSE CODE                 05|APPROVED|0040000000|CC20000000|--script~${_sale} INSERT 1234 ENTER ENTER"
    "sda_fail|3|sda-fail|# acquirer: response code 05^# emv: DECLINED (Declined by issuer) AAC^ODA SDA|APPROVED|4200000000|8C40000000|--script~${_sale} INSERT 1234 ENTER ENTER"
    "cda|0|cda|${_ok}^ODA CDA^ TC TVR |DECLINED|0000048000|CE00800040|--script~${_sale} INSERT 1234 ENTER ENTER"
    # Below the floor limit of a terminal without online PIN the card's TC
    # (CDA-signed) approves offline.
    "cda_offline|0|cda|# emv: APPROVED (Approved offline) TC^ODA CDA^CVM 1E0300 SIGNATURE^receipt:RESPONSE CODE                 Y1^Approved offline - SIGN BELOW|# acquirer:^DECLINED|0000000000|FFFFFFFFFF|--terminal~${_offline_terminal}~--script~${_sale} INSERT ENTER"
    "issuer_declines|3|issuer-declines|# acquirer: response code 05^# emv: DECLINED (Declined by issuer) AAC^receipt:RESULT                  DECLINED^receipt:RESPONSE CODE                 05|APPROVED|0200048000|CC00800040|--script~${_sale} INSERT 1234 ENTER ENTER"
    "card_declines|4|card-declines|# emv: DECLINED (Declined offline by card) AAC^receipt:RESPONSE CODE                 Z1|APPROVED^# acquirer:|0200000000|CC00800000|--script~${_sale} INSERT 1234 ENTER ENTER"
    "two_apps_second|0|two-apps|TEST DEBIT^TEST CREDIT^${_ok}^receipt:APP                  TEST CREDIT^receipt:AID               A0000009992020^receipt:CARD            ************0192|DECLINED|0200040000|CC00800000|--script~${_sale} INSERT 2 1234 ENTER ENTER"
    "two_apps_cancelled|5|two-apps|Cancelled|APPROVED^DECLINED^ENTER PIN|-|-|--script~${_sale} INSERT CANCEL ENTER"
    "contactless_no_cvm|0|contactless|${_ok}^CVM 1F0002 NO CVM^ODA DDA^receipt:ENTRY                CONTACTLESS^receipt:CARD            ************0028|ENTER PIN^DECLINED|0000008000|CE00AC0040|--script~${_sale} TAP ENTER"
    "contactless_over_cvm_limit|0|contactless|${_ok}^CVM 420300 ONLINE PIN^receipt:ENTRY                CONTACTLESS|DECLINED^OFFLINE|0000048000|CE00800040|--script~1 6000 ENTER TAP 1234 ENTER ENTER"
    "contactless_xol|0|contactless|${_ok}^card on the contactless card (Xol link)^CVM 1F0002 NO CVM|DECLINED|0000008000|CE00AC0040|--reader~xol~--script~${_sale} TAP ENTER"
    "contactless_inserted|6|contactless|sale ended: Card error|APPROVED^ENTER PIN|-|-|--reader~contact~--script~${_sale} INSERT ENTER"
    # A card with no answer to reset on the contact interface: the stripe.
    "no_atr_fallback|7|contactless|chip: No answer to reset^fallback to the stripe^CHIP ERROR - SWIPE^receipt:ENTRY            FALLBACK STRIPE|# emv:|-|-|--script~${_sale} INSERT SWIPE 1234 ENTER ENTER"
    # The lab's cards (tools/devices/card/README.md gives each outcome).
    # Velocity: 10 offline sales since the last online one exceed both
    # consecutive offline limits (TVR byte 4 40 and 20); the sale goes online.
    "velocity|0|velocity|# acquirer: response code 00^${_ok}^ TC TVR |DECLINED|0000006000|0000000000|--script~${_sale} INSERT 1234 ENTER ENTER"
    "velocity_offline_terminal|0|velocity|# acquirer: response code 00^${_ok}|DECLINED^Approved offline|0000006000|0000000000|--terminal~${_offline_terminal}~--script~${_sale} INSERT ENTER"
    # Enciphered offline PIN (44 03) under the ICC key.
    "enciphered_pin|0|enciphered-pin|${_ok}^CVM 440302 ENCIPHERED PIN^ODA DDA^receipt:CVM               ENCIPHERED PIN|DECLINED^ONLINE PIN|0000008000|0000A00000|--script~${_sale} INSERT 1234 ENTER ENTER"
    "enciphered_pin_second_try|0|enciphered-pin|INCORRECT PIN^TRIES LEFT 2^${_ok}^CVM 440302 ENCIPHERED PIN|DECLINED|0000000000|0000A00000|--script~${_sale} INSERT 9999 ENTER 1234 ENTER ENTER"
    # Blocked: the application (6283 at SELECT) leaves no application to
    # use; the card (6A81) ends the session. Neither falls back.
    "app_blocked|6|app-blocked|sale ended: Card not accepted|APPROVED^CHIP ERROR^# acquirer:|-|-|--script~${_sale} INSERT ENTER"
    "card_blocked|6|card-blocked|sale ended: Card error: Card blocked|APPROVED^CHIP ERROR^# acquirer:|-|-|--script~${_sale} INSERT ENTER"
    # A PSE with a DDF: the second application is found in the DDF.
    "pse_ddf|0|pse-ddf|TEST DEBIT^TEST CREDIT^${_ok}^receipt:APP                  TEST CREDIT^receipt:CARD            ************0168|DECLINED|0200040000|CC00800000|--script~${_sale} INSERT 2 1234 ENTER ENTER"
    # CVM conditions with amounts X 10.00 and Y 100.00.
    "cvm_over_y|0|cvm-amounts|CVM 420900 ONLINE PIN^${_ok}|DECLINED|0000048000|0000800000|--script~1 15000 ENTER INSERT 1234 ENTER ENTER"
    "cvm_over_x|0|cvm-amounts|CVM 5E0700 SIGNATURE^${_ok}^SIGN BELOW|DECLINED^ENTER PIN|0000000000|0000840000|--script~1 5000 ENTER INSERT ENTER"
    "cvm_under_x|0|cvm-amounts|CVM 1F0602 NO CVM^${_ok}|DECLINED^ENTER PIN^SIGN BELOW|0000000000|0000840000|--script~1 500 ENTER INSERT ENTER"
    # The CDA signature of the ARQC fails: the terminal sets CDA failed and
    # ends with an AAC, never going online.
    "cda_fail|4|cda-fail|# emv: DECLINED (Declined offline by card) AAC^ODA CDA^receipt:RESPONSE CODE                 Z1|APPROVED^# acquirer:|0400000000|8000000000|--script~${_sale} INSERT 1234 ENTER ENTER"
    # Issuer authentication required: the ARPC verifies, the card gives a TC.
    "issuer_auth|0|issuer-auth|${_ok}^ TC TVR ^ TSI F8|DECLINED|0000000000|0000000040|--script~${_sale} INSERT 1234 ENTER ENTER"
    # Approved offline below the floor limit of the offline terminal file.
    "offline_approved|0|offline-approved|# emv: APPROVED (Approved offline) TC^ODA CDA^receipt:RESPONSE CODE                 Y1|# acquirer:^DECLINED|0000000000|FFFFFFFFFF|--terminal~${_offline_terminal}~--script~${_sale} INSERT ENTER"
    # An issuer script (72: APPLICATION BLOCK after the second GENERATE AC):
    # the sale is approved with the script processed (TSI 04), and the same
    # card's next sale finds its application blocked.
    "issuer_script|6|issuer-script|${_ok}^ TSI FC00 ^sale ended: Card not accepted|DECLINED|-|-|--script~${_sale} INSERT 1234 ENTER ENTER ${_sale} INSERT ENTER"
    "fallback|7|fallback|fallback to the stripe^CHIP ERROR - SWIPE^# acquirer: APPROVED (AUTH^receipt:ENTRY            FALLBACK STRIPE^receipt:CARD            ************0101|# emv:|-|-|--script~${_sale} INSERT SWIPE 1234 ENTER ENTER"
  )
  foreach(c IN LISTS _profile_cases)
    string(REPLACE "|" ";" parts "${c}")
    list(GET parts 0 name)
    list(GET parts 1 status)
    list(GET parts 2 profile)
    list(GET parts 3 expected)
    list(GET parts 4 unexpected)
    list(GET parts 5 tvrset)
    list(GET parts 6 tvrclear)
    list(GET parts 7 args)
    string(REPLACE "~" ";" args "${args}")
    add_test(NAME termsim.profile.${name}
      COMMAND ${_profile_run} ${status} ${_profiles}/${profile}.json "${expected}" "${unexpected}" ${tvrset} ${tvrclear} ${args})
    set_tests_properties(termsim.profile.${name} PROPERTIES TIMEOUT 90 LABELS termsim)
  endforeach()
endif()

# An online approval the terminal cannot complete: the card refuses the
# second GENERATE AC, is taken out before it, or termsim gets SIGTERM while
# the host is asked. Each sale is voided on the terminal (status 4, no
# stripe fallback), its reversal stays pending (0600) and goes out before
# the next sale or at the next start: the acquirer sees one approval and
# one reversal.
if(TARGET termsim AND NOT CMAKE_CROSSCOMPILING)
  set(_reversal ${CMAKE_CURRENT_LIST_DIR}/reversal_case.sh $<TARGET_FILE:termsim>)
  set(_voided "receipt:RESULT                    VOIDED")
  # name | first run's status | first run (~) | second run (~) | expected (^)
  set(_reversal_cases
    "second_ac_refused|4|--card~${CMAKE_CURRENT_LIST_DIR}/profiles/second-ac-refused.json~--script~${_sale} INSERT 1234 ENTER ENTER|--script~4|${_voided}^SALE VOIDED - GENERATE AC 6700^chip: ended at completion^reversal of STAN 000001: reversed^REVERSAL stan=000001 atc=0011 reason=01 result=reversed"
    "card_removed|4|--script~${_sale} INSERT 1234 ENTER REMOVE ENTER|--script~4|${_voided}^SALE VOIDED - Card removed^reversal of STAN 000001: reversed^reason=02 result=reversed"
    "sigterm_online|4|--script~${_sale} INSERT 1234 ENTER TERM|--script~4|${_voided}^SALE VOIDED - Terminal stopped^reversal of STAN 000001: reversed^reason=03 result=reversed"
    # Sent before the next sale of the same run, not only at the next start.
    "sent_before_next_sale|5|--script~${_sale} INSERT 1234 ENTER REMOVE ENTER 1 CANCEL ENTER|-|${_voided}^reversal of STAN 000001: reversed^Cancelled"
  )
  foreach(c IN LISTS _reversal_cases)
    string(REPLACE "|" ";" parts "${c}")
    list(GET parts 0 name)
    list(GET parts 1 status)
    list(GET parts 2 first)
    list(GET parts 3 second)
    list(GET parts 4 expected)
    add_test(NAME termsim.reversal.${name} COMMAND ${_reversal} ${status} "${first}" "${second}" "${expected}")
    set_tests_properties(termsim.reversal.${name} PROPERTIES TIMEOUT 120 LABELS termsim)
  endforeach()
endif()

# The soak: 10,000 scripted EMV sales in one termsim process, memory and
# descriptors flat. It takes about half an hour, so it runs only when asked:
#   ctest --preset soak                    (TERMSIM_SOAK_SALES=N for fewer)
# scripts/test.sh runs it with a few hundred sales.
if(TARGET termsim AND NOT CMAKE_CROSSCOMPILING)
  add_executable(termsim_soak ${CMAKE_CURRENT_LIST_DIR}/soak_test.cpp)
  target_link_libraries(termsim_soak PRIVATE termsdk_testsupport GTest::gtest_main)
  termsdk_warnings(termsim_soak)
  target_compile_definitions(termsim_soak PRIVATE TERMSIM_BINARY="$<TARGET_FILE:termsim>")
  add_dependencies(termsim_soak termsim)
  add_test(NAME termsim_soak CONFIGURATIONS soak COMMAND termsim_soak)
  set_tests_properties(termsim_soak PROPERTIES TIMEOUT 5400 LABELS soak)
endif()

# The application's EMV pieces and the demo acquirer's issuer side.
if(TARGET termsim_acquirer AND NOT CMAKE_CROSSCOMPILING)
  termsdk_test(termsim_emv_unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/emv_test.cpp LIBS termsim_acquirer)
  termsdk_test(termsim_acquirer_unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/acquirer_test.cpp LIBS termsim_acquirer)
  target_compile_definitions(termsim_acquirer_unit PRIVATE
    TERMSIM_DEMO_KEYS="${PROJECT_SOURCE_DIR}/tools/termsim/demo-keys.txt")
endif()
# The script's checks, what a recording hides and a replay's comparison.
if(TARGET termsim_emv AND NOT CMAKE_CROSSCOMPILING)
  termsdk_test(termsim_session
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_test.cpp
      ${PROJECT_SOURCE_DIR}/tools/termsim/Session.cpp ${PROJECT_SOURCE_DIR}/tools/termsim/Events.cpp
    LIBS termsim_emv)
  target_include_directories(termsim_session PRIVATE ${PROJECT_SOURCE_DIR}/tools/termsim)
endif()
if(TARGET termsim_emv AND NOT CMAKE_CROSSCOMPILING)
  termsdk_test(termsim_emv_kernel SOURCES ${CMAKE_CURRENT_LIST_DIR}/emv_kernel_test.cpp LIBS termsim_emv)
  # The card model's profiles and the terminal's parameters, for the cases
  # that run the kernel against the card model itself.
  target_compile_definitions(termsim_emv_kernel PRIVATE
    TERMSIM_CARD_DIR="${PROJECT_SOURCE_DIR}/tools/devices/card")
endif()

# termsim.exe of the Windows build under Wine: the demo sale on the contact
# link and on both contactless links, a decline, the stripe reader that is
# not there without a COM pair, the work directory's lock, and what the
# Windows build leaves out.
if(TARGET termsim AND CMAKE_CROSSCOMPILING)
  set(_wine_termsim ${CMAKE_CURRENT_LIST_DIR}/wine_termsim.sh)
  set(_run ${CMAKE_CURRENT_LIST_DIR}/run_case.sh ${_wine_termsim})
  set(_sale "1 1250 ENTER")
  # name | exit status | expected texts | unexpected texts | termsim arguments
  set(_cases
    "demo_contact_approved|0|emv: APPROVED^card on the contact card (Kwt350 link)^CARD            ************0002^RESPONSE CODE                 00|DECLINED|--demo"
    "demo_contactless_approved|0|emv: APPROVED^reader: contactless card (module link)^RESULT                  APPROVED|DECLINED|--demo~--reader~contactless"
    "demo_xol_approved|0|emv: APPROVED^reader: contactless card (Xol link)|DECLINED|--reader=xol~--demo"
    "wrong_pin_declined|3|DECLINED^Incorrect PIN|APPROVED|--script~${_sale} INSERT 9999 ENTER ENTER"
    "stripe_without_com_pair|5|termsim: no stripe reader: on Windows it needs a virtual COM pair^sale ended: No stripe reader|APPROVED|--reader~stripe~--demo"
    "stripe_port_missing|6|termsim: cannot open the stripe port COM42|APPROVED|--stripe-port~COM42~--demo"
    "attach_left_out|2|--attach and --run are not in this build of termsim|APPROVED|--attach~--demo")
  foreach(_c IN LISTS _cases)
    string(REPLACE "|" ";" _f "${_c}")
    list(GET _f 0 _name)
    list(GET _f 1 _rc)
    list(GET _f 2 _want)
    list(GET _f 3 _avoid)
    list(GET _f 4 _args)
    string(REPLACE "^" "|" _want "${_want}")
    string(REPLACE "^" "|" _avoid "${_avoid}")
    string(REPLACE "~" ";" _args "${_args}")
    add_test(NAME termsim.wine_${_name} COMMAND ${_run} ${_rc} "${_want}" "${_avoid}" ${_args})
    set_tests_properties(termsim.wine_${_name} PROPERTIES TIMEOUT 120 LABELS termsim
      ENVIRONMENT "TERMSIM_EXE=$<TARGET_FILE:termsim>")
  endforeach()
  # The sales' files are written byte for byte (binary mode).
  set_tests_properties(termsim.wine_demo_contact_approved termsim.wine_demo_contactless_approved PROPERTIES
    ENVIRONMENT "TERMSIM_EXE=$<TARGET_FILE:termsim>;TERMSIM_CHECK_NO_CR=1;TERMSIM_CHECK_LOG=1")
  add_test(NAME termsim.wine_workdir_lock COMMAND ${CMAKE_CURRENT_LIST_DIR}/wine_lock_case.sh ${_wine_termsim})
  set_tests_properties(termsim.wine_workdir_lock PROPERTIES TIMEOUT 180 LABELS termsim
    ENVIRONMENT "TERMSIM_EXE=$<TARGET_FILE:termsim>")
endif()
