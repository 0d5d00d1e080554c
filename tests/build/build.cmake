# The build's own rules: every preset has a build directory of its own, and
# the scripts configure only through the presets, so no two of them build one
# tree with different settings.
add_test(NAME build.presets_own_their_directories
  COMMAND ${CMAKE_COMMAND}
    -DPRESETS=${PROJECT_SOURCE_DIR}/CMakePresets.json
    -DSCRIPTS=${PROJECT_SOURCE_DIR}/scripts
    -P ${CMAKE_CURRENT_LIST_DIR}/scripts/check_presets.cmake)
set_tests_properties(build.presets_own_their_directories PROPERTIES TIMEOUT 60)
