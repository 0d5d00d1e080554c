# termsim's browser front in a real browser: Debian's chromium, driven by
# /usr/bin/python3 with Selenium through chromedriver. Each case has a
# termsim of its own on a port of its own, started by a fixture that waits
# for its URL line and ended by another.
if(TARGET termsim AND NOT CMAKE_CROSSCOMPILING)
  set(_fixture ${CMAKE_CURRENT_LIST_DIR}/termsim_web.sh)
  set(_browser /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/browser_test.py)
  # name | extra argument of the case (the screenshot's path) | termsim's
  # arguments (~)
  set(_web_cases
    "sale|${CMAKE_BINARY_DIR}/termsim-web-sale.png|"
    "recorded_sale|${CMAKE_CURRENT_BINARY_DIR}/web-recorded_sale/session.jsonl|--record~${CMAKE_CURRENT_BINARY_DIR}/web-recorded_sale/session.jsonl"
    "viewers||"
    "refusals|$<TARGET_FILE:termsim>|")
  # The example application attached through --run (declared with the
  # examples, which come after the tests).
  if(TERMSDK_BUILD_EXAMPLES)
    list(APPEND _web_cases "attached_sale||--run~--~$<TARGET_FILE:own_app>~kwt350")
  endif()
  foreach(c IN LISTS _web_cases)
    string(REPLACE "|" ";" parts "${c}")
    list(GET parts 0 name)
    list(GET parts 1 extra)
    list(GET parts 2 args)
    string(REPLACE "~" ";" args "${args}")
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/web-${name})
    add_test(NAME termsim.web.${name}.start COMMAND ${_fixture} start ${dir} $<TARGET_FILE:termsim> ${args})
    add_test(NAME termsim.web.${name}.stop COMMAND ${_fixture} stop ${dir})
    add_test(NAME termsim.web.${name} COMMAND ${_browser} ${name} ${dir}/url ${extra})
    set_tests_properties(termsim.web.${name}.start PROPERTIES FIXTURES_SETUP web_${name} TIMEOUT 90 LABELS "termsim;web")
    set_tests_properties(termsim.web.${name}.stop PROPERTIES FIXTURES_CLEANUP web_${name} TIMEOUT 30 LABELS "termsim;web")
    set_tests_properties(termsim.web.${name} PROPERTIES FIXTURES_REQUIRED web_${name} TIMEOUT 180 LABELS "termsim;web")
  endforeach()
endif()

# termsim.exe of the Windows build under Wine behind the same page: the
# sale, two viewers, and the refusals (the second termsim on a taken port
# included).
if(TARGET termsim AND CMAKE_CROSSCOMPILING)
  set(_fixture ${CMAKE_CURRENT_LIST_DIR}/termsim_web.sh)
  set(_browser /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/browser_test.py)
  set(_wine_termsim ${PROJECT_SOURCE_DIR}/tests/termsim/wine_termsim.sh)
  set(_web_cases
    "sale|${CMAKE_BINARY_DIR}/termsim-web-sale-wine.png"
    "viewers|"
    "refusals|${_wine_termsim}")
  foreach(c IN LISTS _web_cases)
    string(REPLACE "|" ";" parts "${c}")
    list(GET parts 0 name)
    list(GET parts 1 extra)
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/web-wine-${name})
    add_test(NAME termsim.web.wine_${name}.start COMMAND ${_fixture} start ${dir} $<TARGET_FILE:termsim>)
    add_test(NAME termsim.web.wine_${name}.stop COMMAND ${_fixture} stop ${dir})
    add_test(NAME termsim.web.wine_${name} COMMAND ${_browser} ${name} ${dir}/url ${extra})
    set_tests_properties(termsim.web.wine_${name}.start PROPERTIES FIXTURES_SETUP web_wine_${name} TIMEOUT 120
      LABELS "termsim;web" ENVIRONMENT "TERMSIM_WRAP=${PROJECT_SOURCE_DIR}/scripts/wine-run.sh;TERMSIM_WEB_START_SECONDS=100")
    set_tests_properties(termsim.web.wine_${name}.stop PROPERTIES FIXTURES_CLEANUP web_wine_${name} TIMEOUT 30
      LABELS "termsim;web")
    set_tests_properties(termsim.web.wine_${name} PROPERTIES FIXTURES_REQUIRED web_wine_${name} TIMEOUT 240
      LABELS "termsim;web" ENVIRONMENT "TERMSIM_EXE=$<TARGET_FILE:termsim>")
  endforeach()
endif()

# The request handling, the page's messages and the token, without network.
if(TARGET termsim_web AND NOT CMAKE_CROSSCOMPILING)
  termsdk_test(termsim_web_request SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_request_test.cpp LIBS termsim_web)
endif()
