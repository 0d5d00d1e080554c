# Packages made from the install components with CPack (cpack in the build
# directory; they land in <build>/packages):
#   Linux:   Debian packages libtermsdk<SOVERSION> (runtime), libtermsdk-dev
#            (development and docs), termsim (termsim), libtermsim-client0
#            (client) and libtermsim-client-dev (client_development); the
#            Debian side is in cmake/DebPackages.cmake, and cmake/README.md
#            says how to add a package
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
# The Debian packages strip in their own pre-build step (cmake/DebStrip.cmake).
if(WIN32)
  set(CPACK_STRIP_FILES ON)
endif()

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
  include(${CMAKE_CURRENT_LIST_DIR}/DebPackages.cmake)
  get_target_property(_soversion termsdk SOVERSION)
  set(_runtime_package libtermsdk${_soversion})
  set(_exact "${_runtime_package} (= ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})")

  # One call per package (cmake/README.md says how to add one). The first
  # argument is the install component, or for dev the component group.
  termsdk_deb_package(runtime NAME ${_runtime_package} SECTION libs MULTIARCH same
    LIBRARY termsdk SYMBOLS ${CMAKE_CURRENT_LIST_DIR}/deb/${_runtime_package}.symbols
    SUMMARY "${_summary}"
    DESCRIPTION "termsdk gives a card-payment application the device interface of a payment
terminal on a PC: display and keypad through the host's callbacks, menus
and editors, PIN-pad keys with PIN blocks and MACs, card readers (PC/SC and
framed reader links), a magnetic stripe reader on a serial port, files,
serial ports, a TCP client, receipts, clock, timers and random numbers.

This package holds the shared library.")
  install(FILES ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${_runtime_package} COMPONENT runtime)

  termsdk_deb_package(dev NAME libtermsdk-dev SECTION libdevel MULTIARCH same
    COMPONENT development DEPENDS "${_exact}"
    SUMMARY "${_summary} - development files"
    DESCRIPTION "termsdk gives a card-payment application the device interface of a payment
terminal on a PC.

This package holds the header termsdk.h, the CMake package (termsdk::termsdk),
termsdk.pc for pkg-config, the example hosts and the API reference.")
  install(FILES ${PROJECT_SOURCE_DIR}/examples/minimal_host.c ${PROJECT_SOURCE_DIR}/examples/Makefile
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libtermsdk-dev/examples COMPONENT development)

  if("termsim" IN_LIST CPACK_COMPONENTS_ALL)
    termsdk_deb_package(termsim NAME termsim SECTION misc DEPENDS "${_exact}"
      LINTIAN_OVERRIDES ${CMAKE_CURRENT_LIST_DIR}/deb/termsim.lintian-overrides
      SUMMARY "simulated payment terminal with a demo payment application"
      DESCRIPTION "termsim runs a payment application on termsdk in a terminal window (or
headless, scripted), with virtual card readers, a virtual stripe reader and
a demo acquirer on the loopback interface.

This package holds termsim, its virtual devices and their data.")
  endif()

  if("client" IN_LIST CPACK_COMPONENTS_ALL)
    termsdk_deb_package(client NAME libtermsim-client0 SECTION libs MULTIARCH same
      LIBRARY termsim_client SYMBOLS ${CMAKE_CURRENT_LIST_DIR}/deb/libtermsim-client0.symbols
      DEPENDS "${_exact}"
      SUMMARY "attach client: runs a termsdk application on termsim"
      DESCRIPTION "libtermsim-client attaches a payment application in its own process to a
running termsim: the application's display, keypad, printer and reader
links become termsim's, over a loopback connection.

This package holds the shared library.")
    termsdk_deb_package(client_dev NAME libtermsim-client-dev SECTION libdevel MULTIARCH same
      COMPONENT client_development
      DEPENDS "libtermsim-client0 (= ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}), libtermsdk-dev (= ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})"
      SUMMARY "attach client for termsim - development files"
      DESCRIPTION "libtermsim-client attaches a payment application in its own process to a
running termsim.

This package holds the header termsim_client.h, the CMake package
(find_package(termsim-client)), termsim-client.pc for pkg-config and the
example application own_app.")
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
