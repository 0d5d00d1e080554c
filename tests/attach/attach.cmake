# The attach protocol, the client library and termsim as the terminal of
# an application in its own process.
if(TARGET termsim_protocol)
  termsdk_test(attach_protocol SOURCES ${CMAKE_CURRENT_LIST_DIR}/protocol_test.cpp LIBS termsim_protocol)
endif()

# The client links the shared library, like an application: its test uses
# that library alone (not the test support's static core, which would be a
# second copy of the library's state).
if(TARGET termsim_client AND NOT WIN32)
  add_executable(attach_client ${CMAKE_CURRENT_LIST_DIR}/client_test.cpp)
  target_link_libraries(attach_client PRIVATE termsim_client termsim_protocol termsdk GTest::gtest_main)
  target_include_directories(attach_client PRIVATE ${PROJECT_SOURCE_DIR}/tools/termsim)
  set_target_properties(attach_client PROPERTIES
    BUILD_RPATH "$<TARGET_FILE_DIR:termsdk>;$<TARGET_FILE_DIR:termsim_client>")
  termsdk_warnings(attach_client)
  target_compile_options(attach_client PRIVATE -Wno-missing-field-initializers)
  # The client's own receive thread meets the application's calls: the
  # ThreadSanitizer run (label threads) takes these cases too.
  gtest_discover_tests(attach_client TEST_PREFIX "attach_client." DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 60 LABELS threads)
endif()

# termsim --run with own_app and with small programs: the sale through each
# reader, and the statuses termsim ends with.
# (own_app is declared later, with the examples.)
if(TARGET termsim AND TARGET termsim_client AND TERMSDK_BUILD_EXAMPLES AND NOT CMAKE_CROSSCOMPILING)
  set(_run ${PROJECT_SOURCE_DIR}/tests/termsim/run_case.sh $<TARGET_FILE:termsim>)
  set(_app $<TARGET_FILE:own_app>)
  set(_sale "1 1250 ENTER")
  # name | status | expected texts | unexpected texts | termsim arguments (~ separates them)
  set(_cases
    "own_app_kwt350_approved|0|own_app: APPROVED (code 00)^ CARD            ************0002^application attached^the program ended with status 0|DECLINED|--script~${_sale} INSERT 1234 ENTER ENTER~--run~--~${_app}~kwt350"
    "own_app_stripe_approved|0|own_app: APPROVED (code 00)^ AMOUNT                     12.50|DECLINED|--reader~stripe~--script~${_sale} SWIPE 1234 ENTER ENTER~--run~--~${_app}~stripe"
    "own_app_wrong_pin_declined|3|own_app: DECLINED (code 55)^NOT APPROVED|own_app: APPROVED|--script~${_sale} INSERT 9999 ENTER ENTER~--run~--~${_app}"
    "own_app_cancel_at_amount|5|Cancelled|APPROVED|--script~1 12 CANCEL ENTER~--run~${_app}"
    # The script ends inside the sale: the application is detached, its
    # keys read CANCEL, and it ends with the outcome it reached.
    "own_app_script_ends_at_pin|5|the script has ended: the application is detached^ENTER PIN|APPROVED|--script~${_sale} INSERT 12~--run~${_app}"
    # The script's checks against the attached application: its screens,
    # its receipt and its own exit status.
    "own_app_expect_met|0|the program ended with status 0|failed|--script~1 EXPECT AMOUNT 1250 ENTER EXPECT \"INSERT CARD\" INSERT EXPECT \"ENTER PIN\" 1234 ENTER EXPECT APPROVED EXPECT-PRINT \"RESPONSE CODE                 00\" ENTER EXPECT \"OWN APP\" EXPECT-EXIT 0~--run~--~${_app}"
    "own_app_expect_exit_not_met|8|EXPECT-EXIT 0 failed: the application ended with status 3||--script~${_sale} INSERT 9999 ENTER ENTER EXPECT-EXIT 0~--run~--~${_app}"
    "own_app_expect_not_shown|8|EXPECT \"NO SUCH TEXT\" failed||--timeout~2~--script~1 EXPECT \"NO SUCH TEXT\" 1250 ENTER~--run~--~${_app}"
    # The program's own status, and 128+N for a signal.
    "run_exit_status|42|the program ended with status 42||--script~1~--run~--~sh~-c~exit 42"
    "run_killed_by_signal|137|the program ended with status 137||--script~1~--run~--~sh~-c~kill -9 $$"
    # The child runs in the work directory with the address, the token and
    # the stripe reader's port, and the token file is the user's alone.
    "run_child_environment|0|||--script~1~--run~--~sh~-c~test -n \"$TERMSIM_TOKEN\" && test -n \"$TERMSDK_COM0\" && grep -qx \"TERMSIM_ADDRESS=$TERMSIM_ADDRESS\" attach.env && test \"$(stat -c %a attach.env)\" = 600"
    "run_no_such_program|1|no program to run: no-such-program-here||--script~1~--run~--~no-such-program-here"
    "run_needs_a_program|2|--run needs a program||--script~1~--run~--"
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
    add_test(NAME attach.${name} COMMAND ${_run} ${status} "${expected}" "${unexpected}" ${args})
    set_tests_properties(attach.${name} PROPERTIES TIMEOUT 90 LABELS attach)
  endforeach()
endif()

if(TARGET termsim AND TARGET termsim_client AND NOT CMAKE_CROSSCOMPILING)
  add_executable(attach_termsim ${CMAKE_CURRENT_LIST_DIR}/termsim_attach_test.cpp)
  target_link_libraries(attach_termsim PRIVATE termsim_client termsim_protocol termsdk GTest::gtest_main)
  target_compile_definitions(attach_termsim PRIVATE TERMSIM_EXE="$<TARGET_FILE:termsim>")
  set_target_properties(attach_termsim PROPERTIES
    BUILD_RPATH "$<TARGET_FILE_DIR:termsdk>;$<TARGET_FILE_DIR:termsim_client>")
  termsdk_warnings(attach_termsim)
  target_compile_options(attach_termsim PRIVATE -Wno-missing-field-initializers)
  add_dependencies(attach_termsim termsim)
  gtest_discover_tests(attach_termsim TEST_PREFIX "attach_termsim." DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 90 LABELS attach_termsim)
endif()

# own_app built with mingw, under Wine, against the native termsim: the
# Kwt350 sale, and the stripe sale through --stripe-port on the pty pair
# behind the prefix's COM0.
if(WIN32 AND CMAKE_CROSSCOMPILING AND TERMSDK_BUILD_EXAMPLES)
  set(TERMSIM_NATIVE ${PROJECT_SOURCE_DIR}/build/tools/termsim/termsim CACHE FILEPATH
    "The native termsim the Windows programs attach to (the dev build's)")
  set(_wine_run ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh)
  set(_case ${CMAKE_CURRENT_LIST_DIR}/wine_case.sh ${TERMSIM_NATIVE})
  set(_sale "1 1250 ENTER")
  add_test(NAME attach.wine_own_app_kwt350_approved COMMAND ${_case} 0
    "own_app: APPROVED (code 00)| CARD            ************0002|the program ended with status 0" "DECLINED"
    --script "1 EXPECT AMOUNT 1250 ENTER EXPECT \"INSERT CARD\" INSERT EXPECT \"ENTER PIN\" 1234 ENTER EXPECT APPROVED EXPECT-PRINT \"RESPONSE CODE                 00\" ENTER EXPECT-EXIT 0"
    --run -- ${_wine_run} $<TARGET_FILE:own_app> kwt350)
  add_test(NAME attach.wine_own_app_stripe_approved COMMAND ${_case} 0
    "own_app: APPROVED (code 00)| AMOUNT                     12.50" "DECLINED"
    --reader stripe --stripe-port @PEER0@
    --script "1 EXPECT AMOUNT 1250 ENTER EXPECT \"SWIPE CARD\" SWIPE EXPECT \"ENTER PIN\" 1234 ENTER EXPECT APPROVED ENTER EXPECT-EXIT 0"
    --run -- ${_wine_run} $<TARGET_FILE:own_app> stripe)
  set_tests_properties(attach.wine_own_app_kwt350_approved attach.wine_own_app_stripe_approved PROPERTIES
    TIMEOUT 120 LABELS attach SKIP_RETURN_CODE 77)
  set_tests_properties(attach.wine_own_app_stripe_approved PROPERTIES RESOURCE_LOCK wine_com_ports)
endif()

# own_app's PC/SC sale against the bed's pcscd and virtual card.
if(TARGET termsim AND TARGET termsim_client AND TERMSDK_BUILD_EXAMPLES AND NOT CMAKE_CROSSCOMPILING)
  termsdk_pcsc_test(attach_pcsc SOURCES ${CMAKE_CURRENT_LIST_DIR}/pcsc_sale_test.cpp PROPERTIES TIMEOUT 120)
  if(TARGET attach_pcsc)
    target_compile_definitions(attach_pcsc PRIVATE TERMSIM_BINARY="$<TARGET_FILE:termsim>"
      OWN_APP_BINARY="$<TARGET_FILE:own_app>")
    add_dependencies(attach_pcsc termsim own_app)
  endif()
endif()

# An attached application's sale recorded and replayed, for each reader it
# uses through termsim.
if(TARGET termsim AND TARGET termsim_client AND TERMSDK_BUILD_EXAMPLES AND NOT CMAKE_CROSSCOMPILING)
  foreach(_r kwt350 stripe)
    if(_r STREQUAL stripe)
      set(_s "1 1250 ENTER SWIPE 1234 ENTER ENTER")
    else()
      set(_s "1 1250 ENTER INSERT 1234 ENTER ENTER")
    endif()
    add_test(NAME attach.own_app_record_replay_${_r}
      COMMAND ${CMAKE_CURRENT_LIST_DIR}/replay_case.sh $<TARGET_FILE:termsim> $<TARGET_FILE:own_app> ${_r} "${_s}")
    set_tests_properties(attach.own_app_record_replay_${_r} PROPERTIES TIMEOUT 180 LABELS attach)
  endforeach()
endif()

# The interactive screen with an attached application, through tmux.
if(TARGET termsim AND TARGET termsim_client AND TERMSDK_BUILD_EXAMPLES AND NOT CMAKE_CROSSCOMPILING)
  find_program(TERMSDK_TMUX tmux)
  if(TERMSDK_TMUX)
    add_test(NAME attach.interactive_run_through_tmux
      COMMAND ${CMAKE_CURRENT_LIST_DIR}/interactive_run.sh $<TARGET_FILE:termsim> $<TARGET_FILE:own_app>)
    set_tests_properties(attach.interactive_run_through_tmux PROPERTIES TIMEOUT 120 LABELS attach)
  endif()
endif()
