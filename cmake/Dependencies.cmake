# Third-party libraries of the core, gathered in one interface target.
add_library(termsdk_deps INTERFACE)

if(WIN32)
  # Cross builds name the static libgcrypt of the MinGW packages by path
  # (see cmake/mingw-i686.cmake).
  target_link_libraries(termsdk_deps INTERFACE ${TERMSDK_GCRYPT_LIBRARIES} ws2_32 winscard bcrypt)
  target_include_directories(termsdk_deps INTERFACE ${TERMSDK_GCRYPT_INCLUDE_DIR})
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(GCRYPT REQUIRED IMPORTED_TARGET libgcrypt)
  pkg_check_modules(PCSC REQUIRED IMPORTED_TARGET libpcsclite)
  target_link_libraries(termsdk_deps INTERFACE PkgConfig::GCRYPT PkgConfig::PCSC)
endif()
