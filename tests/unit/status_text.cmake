# The status-text test reads the header itself, to walk every status code
# that the header names.
target_compile_definitions(unit_status_text_test PRIVATE
  TERMSDK_HEADER_PATH="${PROJECT_SOURCE_DIR}/include/termsdk.h")
