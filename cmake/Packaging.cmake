# Packages made from the install components with CPack (cpack in the build
# directory; they land in <build>/packages):
#   Linux:   Debian packages libtermsdk<SOVERSION> (runtime), libtermsdk-dev
#            (development and docs), termsim (termsim), libtermsim-client0
#            (client) and libtermsim-client-dev (client_development)
#   Windows: termsdk-<version>-win32.zip, everything in one tree
# scripts/package-deb.sh and scripts/package-win32.sh build and check them.
set(CPACK_PACKAGE_NAME termsdk)
set(CPACK_PACKAGE_VENDOR "termsdk developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each Debian package's description starts with its own summary line, so
# CPACK_PACKAGE_DESCRIPTION_SUMMARY (which CPack would put before each) stays
# unset.
set(_summary "payment-terminal device interface for applications on a PC")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

# The components that go into packages (those the configuration installs
# something for: docs only with the API reference, termsim only with the tools).
get_cmake_property(_installed_components COMPONENTS)
set(CPACK_COMPONENTS_ALL "")
foreach(c runtime development docs termsim client client_development)
  if(c IN_LIST _installed_components)
    list(APPEND CPACK_COMPONENTS_ALL ${c})
  endif()
endforeach()

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(CPACK_PACKAGE_FILE_NAME termsdk-${PROJECT_VERSION}-win32)
  else()
    set(CPACK_PACKAGE_FILE_NAME termsdk-${PROJECT_VERSION}-win64)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES
                ${PROJECT_SOURCE_DIR}/docs/README-windows.md
    DESTINATION . COMPONENT development)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/minimal_host.c ${PROJECT_SOURCE_DIR}/examples/Makefile
    DESTINATION examples COMPONENT development)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/own_app/own_app.c ${PROJECT_SOURCE_DIR}/examples/own_app/README.md
    DESTINATION examples/own_app COMPONENT client_development)
else()
  get_target_property(_soversion termsdk SOVERSION)
  set(_runtime_package libtermsdk${_soversion})
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(TERMSDK_PACKAGE_MAINTAINER "termsdk developers" CACHE STRING
    "Maintainer field of the Debian packages")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TERMSDK_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Depends from the binaries' shared libraries; libtermsdk of this build is
  # found in the build tree (termsim's dependency on it is named below).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
  # The runtime package carries a shlibs file, so programs built against it
  # get "libtermsdk0 (>= <version>-<release>)" from dpkg-shlibdeps.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  set(_exact "${_runtime_package} (= ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})")

  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${_runtime_package})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "${_summary}
termsdk gives a card-payment application the device interface of a payment
terminal on a PC: display and keypad through the host's callbacks, menus
and editors, PIN-pad keys with PIN blocks and MACs, card readers (PC/SC and
framed reader links), a magnetic stripe reader on a serial port, files,
serial ports, a TCP client, receipts, clock, timers and random numbers.

This package holds the shared library.")

  set(CPACK_DEBIAN_DEV_PACKAGE_NAME libtermsdk-dev)
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${_exact}")
  set(CPACK_DEBIAN_DEV_DESCRIPTION "${_summary} - development files
termsdk gives a card-payment application the device interface of a payment
terminal on a PC.

This package holds the header termsdk.h, the CMake package (termsdk::termsdk),
termsdk.pc for pkg-config, the example hosts and the API reference.")

  set(CPACK_DEBIAN_TERMSIM_PACKAGE_NAME termsim)
  set(CPACK_DEBIAN_TERMSIM_PACKAGE_SECTION misc)
  set(CPACK_DEBIAN_TERMSIM_PACKAGE_DEPENDS "${_exact}")
  set(CPACK_DEBIAN_TERMSIM_DESCRIPTION "simulated payment terminal with a demo payment application
termsim runs a payment application on termsdk in a terminal window (or
headless, scripted), with virtual card readers, a virtual stripe reader and
a demo acquirer on the loopback interface.

This package holds termsim, its virtual devices and their data.")

  set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME libtermsim-client0)
  set(CPACK_DEBIAN_CLIENT_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS "${_exact}")
  set(CPACK_DEBIAN_CLIENT_DESCRIPTION "attach client: runs a termsdk application on termsim
libtermsim-client attaches a payment application in its own process to a
running termsim: the application's display, keypad, printer and reader
links become termsim's, over a loopback connection.

This package holds the shared library.")
  set(CPACK_DEBIAN_CLIENT_DEV_PACKAGE_NAME libtermsim-client-dev)
  set(CPACK_DEBIAN_CLIENT_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_CLIENT_DEV_PACKAGE_DEPENDS
    "libtermsim-client0 (= ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}), libtermsdk-dev (= ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})")
  set(CPACK_DEBIAN_CLIENT_DEV_DESCRIPTION "attach client for termsim - development files
libtermsim-client attaches a payment application in its own process to a
running termsim.

This package holds the header termsim_client.h, the CMake package
(find_package(termsim-client)) and termsim-client.pc for pkg-config.")

  # Every package names its licence in the place Debian looks for it.
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${_runtime_package}
    RENAME copyright COMPONENT runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${_runtime_package} COMPONENT runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libtermsdk-dev
    RENAME copyright COMPONENT development)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/minimal_host.c ${PROJECT_SOURCE_DIR}/examples/Makefile
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libtermsdk-dev/examples COMPONENT development)
  if("termsim" IN_LIST CPACK_COMPONENTS_ALL)
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/termsim
      RENAME copyright COMPONENT termsim)
  endif()
  if("client" IN_LIST CPACK_COMPONENTS_ALL)
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libtermsim-client0
      RENAME copyright COMPONENT client)
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libtermsim-client-dev
      RENAME copyright COMPONENT client_development)
    install(FILES ${PROJECT_SOURCE_DIR}/examples/own_app/own_app.c ${PROJECT_SOURCE_DIR}/examples/own_app/README.md
      DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libtermsim-client-dev/examples COMPONENT client_development)
  endif()
endif()

include(CPack)

cpack_add_component(runtime DISPLAY_NAME "termsdk shared library")
cpack_add_component_group(dev DISPLAY_NAME "termsdk development files")
cpack_add_component(development DISPLAY_NAME "termsdk header, import libraries and build files"
  GROUP dev DEPENDS runtime)
cpack_add_component(docs DISPLAY_NAME "termsdk API reference" GROUP dev)
cpack_add_component(termsim DISPLAY_NAME "termsim simulator" DEPENDS runtime)
cpack_add_component(client DISPLAY_NAME "termsim attach client" DEPENDS runtime)
cpack_add_component_group(client_dev DISPLAY_NAME "termsim attach client development files")
cpack_add_component(client_development DISPLAY_NAME "termsim attach client header and build files"
  GROUP client_dev DEPENDS client)
