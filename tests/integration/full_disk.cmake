# Writes that fail part-way: a file system that is full and a file size
# limit. Natively every case mounts a small tmpfs of its own in a private
# mount namespace (it needs the right to mount, and is skipped without it).
# Under Wine a Windows program cannot mount, so a fixture mounts one tmpfs
# on the Linux side and the cases take turns on it.
set(full_disk_props TIMEOUT 60)
if(WIN32)
  set(TERMSDK_TEST_TMPFS_DIR ${CMAKE_BINARY_DIR}/full-disk-tmpfs)
  set(TERMSDK_TEST_TMPFS_SCRIPT ${PROJECT_SOURCE_DIR}/scripts/test-tmpfs.sh)
  add_test(NAME full_disk_tmpfs_mount COMMAND ${TERMSDK_TEST_TMPFS_SCRIPT} mount ${TERMSDK_TEST_TMPFS_DIR})
  set_tests_properties(full_disk_tmpfs_mount PROPERTIES
    FIXTURES_SETUP full_disk_tmpfs RESOURCE_LOCK full_disk_tmpfs TIMEOUT 30)
  add_test(NAME full_disk_tmpfs_umount COMMAND ${TERMSDK_TEST_TMPFS_SCRIPT} umount ${TERMSDK_TEST_TMPFS_DIR})
  set_tests_properties(full_disk_tmpfs_umount PROPERTIES
    FIXTURES_CLEANUP full_disk_tmpfs RESOURCE_LOCK full_disk_tmpfs TIMEOUT 30)
  list(APPEND full_disk_props
    FIXTURES_REQUIRED full_disk_tmpfs RESOURCE_LOCK full_disk_tmpfs
    ENVIRONMENT TERMSDK_TEST_TMPFS=${TERMSDK_TEST_TMPFS_DIR})
endif()
termsdk_test(integration_full_disk
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/full_disk_test.cpp
  PROPERTIES ${full_disk_props})
