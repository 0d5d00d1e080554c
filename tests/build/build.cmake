# The build's own rules: every preset has a build directory of its own, and
# the scripts configure only through the presets, so no two of them build one
# tree with different settings.
add_test(NAME build.presets_own_their_directories
  COMMAND ${CMAKE_COMMAND}
    -DPRESETS=${PROJECT_SOURCE_DIR}/CMakePresets.json
    -DSCRIPTS=${PROJECT_SOURCE_DIR}/scripts
    -P ${CMAKE_CURRENT_LIST_DIR}/scripts/check_presets.cmake)
set_tests_properties(build.presets_own_their_directories PROPERTIES TIMEOUT 60)

# Every script checks its tools first, and a fresh machine has them after
# scripts/install-deps.sh: each package a script's check names is installed.
add_test(NAME build.script_tools_are_installed
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/scripts/check_script_tools.sh ${PROJECT_SOURCE_DIR}/scripts)
set_tests_properties(build.script_tools_are_installed PROPERTIES TIMEOUT 60)
