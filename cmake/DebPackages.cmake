# The Debian side of the packages (included by cmake/Packaging.cmake on
# Linux): settings every package shares, and termsdk_deb_package(), one
# call per package. cmake/README.md says how to add a package.
#
# What Debian (and lintian) expect, and where it comes from here:
# - Maintainer with an address: TERMSDK_PACKAGE_MAINTAINER;
# - /usr/share/doc/<package>/copyright and changelog.Debian.gz in every
#   package (changelog.Debian.gz is written below, dated by the build's
#   SOURCE_DATE_EPOCH);
# - a shared library ships shlibs, symbols and an ldconfig trigger in its
#   control area, not maintainer scripts: CPack's own shlibs generation
#   stays off, and the postinst/postrm that CPack writes for ldconfig are
#   taken out again (cmake/DebFinish.cmake); the
#   symbols file is kept in cmake/deb/ and checked against the build
#   (test deb.symbols_file_matches_<package>, dpkg-gensymbols);
# - stripped binaries without .comment and .note sections
#   (cmake/DebStrip.cmake, a CPack pre-build script);
# - reproducible packages: every timestamp is SOURCE_DATE_EPOCH (from the
#   environment, else the last commit, else CHANGELOG.md's modification
#   time when the tree has no .git);
# - the hardening flags of dpkg-buildflags (scripts/package-deb.sh passes
#   them when it configures).

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(TERMSDK_PACKAGE_MAINTAINER "termsdk developers <termsdk@example.org>" CACHE STRING
  "Maintainer field of the Debian packages: a name and an address")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TERMSDK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
# Depends from the binaries' shared libraries; libtermsdk of this build is
# found in the build tree (the packages that use it name it themselves).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

# ---------------------------------------------------------------- the date
# SOURCE_DATE_EPOCH: from the environment, else the last commit, else the
# modification time of CHANGELOG.md (a source tree without .git).
set(TERMSDK_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
if(TERMSDK_SOURCE_DATE_EPOCH STREQUAL "")
  find_program(TERMSDK_GIT git)
  if(TERMSDK_GIT AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
    execute_process(COMMAND ${TERMSDK_GIT} -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
      OUTPUT_VARIABLE TERMSDK_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE _git_rc ERROR_QUIET)
    if(NOT _git_rc EQUAL 0)
      set(TERMSDK_SOURCE_DATE_EPOCH "")
    endif()
  endif()
endif()
if(NOT TERMSDK_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CHANGELOG.md TERMSDK_SOURCE_DATE_EPOCH "%s" UTC)
endif()
# The packages' own timestamps: cpack reads SOURCE_DATE_EPOCH from its
# environment, which the project's CPack settings file sets.
set(CPACK_TERMSDK_SOURCE_DATE_EPOCH ${TERMSDK_SOURCE_DATE_EPOCH})
set(_cpack_project_config ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)
file(WRITE ${_cpack_project_config}
  "# Written by cmake/DebPackages.cmake: the packages' timestamps.\n"
  "if(\"\$ENV{SOURCE_DATE_EPOCH}\" STREQUAL \"\")\n"
  "  set(ENV{SOURCE_DATE_EPOCH} \"\${CPACK_TERMSDK_SOURCE_DATE_EPOCH}\")\n"
  "endif()\n")
set(CPACK_PROJECT_CONFIG_FILE ${_cpack_project_config})

# termsdk_rfc5322_date(<epoch> <out>): the date line of a Debian changelog.
function(termsdk_rfc5322_date epoch out)
  set(saved "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${saved}")
  set(${out} "${date}" PARENT_SCOPE)
endfunction()

# The Debian changelog's entries after the first (this build's): one for
# each dated release of CHANGELOG.md ("## [x.y.z] - YYYY-MM-DD"), newest
# first, dated at noon UTC of its day.
set(_changelog_releases "")
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md _release_lines
  REGEX "^## \\[[0-9]+\\.[0-9]+\\.[0-9]+\\] - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]")
foreach(_line IN LISTS _release_lines)
  string(REGEX MATCH "\\[([0-9.]+)\\] - ([0-9]+)-([0-9]+)-([0-9]+)" _m "${_line}")
  set(_v ${CMAKE_MATCH_1})
  if(_v VERSION_GREATER_EQUAL PROJECT_VERSION)
    continue()
  endif()
  # Days since 1970-01-01 of the civil date (H. Hinnant's algorithm).
  math(EXPR _y "${CMAKE_MATCH_2}")
  math(EXPR _mo "${CMAKE_MATCH_3}")
  math(EXPR _d "${CMAKE_MATCH_4}")
  if(_mo LESS_EQUAL 2)
    math(EXPR _y "${_y} - 1")
    math(EXPR _mp "${_mo} + 9")
  else()
    math(EXPR _mp "${_mo} - 3")
  endif()
  math(EXPR _era "${_y} / 400")
  math(EXPR _yoe "${_y} - ${_era} * 400")
  math(EXPR _doy "(153 * ${_mp} + 2) / 5 + ${_d} - 1")
  math(EXPR _doe "${_yoe} * 365 + ${_yoe} / 4 - ${_yoe} / 100 + ${_doy}")
  math(EXPR _epoch "(${_era} * 146097 + ${_doe} - 719468) * 86400 + 43200")
  termsdk_rfc5322_date(${_epoch} _date)
  list(APPEND _changelog_releases "${_v}|${_date}")
endforeach()
termsdk_rfc5322_date(${TERMSDK_SOURCE_DATE_EPOCH} _changelog_date)

# ---------------------------------------------------------------- stripping
# Debian strips as dh_strip does: debug symbols, .comment and .note.
set(CPACK_TERMSDK_STRIP ${CMAKE_STRIP})
list(APPEND CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebStrip.cmake)
# The ldconfig trigger in place of CPack's maintainer scripts, and the
# Multi-Arch fields.
list(APPEND CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebFinish.cmake)

find_program(TERMSDK_GZIP_FOR_DEB gzip)
if(NOT TERMSDK_GZIP_FOR_DEB)
  message(FATAL_ERROR "the Debian packages need gzip")
endif()

# termsdk_deb_package(<component or group> NAME <package> SECTION <section>
#                     SUMMARY <line> DESCRIPTION <text>
#                     [COMPONENT <component>]  the component that installs the
#                                               package's own files, when the
#                                               first argument is a group
#                     [DEPENDS <depends>...]   beyond what dpkg-shlibdeps finds
#                     [MULTIARCH same|foreign]
#                     [LIBRARY <target> SYMBOLS <file>]  a shared library
#                     [LINTIAN_OVERRIDES <file>])
# Declares one Debian package: its control fields, copyright and
# changelog.Debian.gz, and for a shared library its shlibs, symbols and
# ldconfig trigger. Every variable it sets is CPack's, in the caller's scope.
function(termsdk_deb_package key)
  cmake_parse_arguments(P "" "NAME;SECTION;SUMMARY;DESCRIPTION;COMPONENT;MULTIARCH;LIBRARY;SYMBOLS;LINTIAN_OVERRIDES"
    "DEPENDS" ${ARGN})
  foreach(required NAME SECTION SUMMARY DESCRIPTION)
    if(NOT P_${required})
      message(FATAL_ERROR "termsdk_deb_package(${key}): ${required} is missing")
    endif()
  endforeach()
  if(NOT P_COMPONENT)
    set(P_COMPONENT ${key})
  endif()
  string(TOUPPER ${key} K)
  set(docdir ${CMAKE_INSTALL_DATADIR}/doc/${P_NAME})
  set(control ${PROJECT_BINARY_DIR}/debian/${P_NAME})
  file(MAKE_DIRECTORY ${control})

  set(CPACK_DEBIAN_${K}_PACKAGE_NAME ${P_NAME} PARENT_SCOPE)
  set(CPACK_DEBIAN_${K}_DESCRIPTION "${P_SUMMARY}\n${P_DESCRIPTION}" PARENT_SCOPE)
  if(P_DEPENDS)
    list(JOIN P_DEPENDS ", " depends)
    set(CPACK_DEBIAN_${K}_PACKAGE_DEPENDS "${depends}" PARENT_SCOPE)
  endif()
  set(CPACK_DEBIAN_${K}_PACKAGE_SECTION ${P_SECTION} PARENT_SCOPE)
  # CPack has no Multi-Arch field: cmake/DebFinish.cmake adds it.
  if(P_MULTIARCH)
    if(NOT P_MULTIARCH MATCHES "^(same|foreign|allowed)$")
      message(FATAL_ERROR "termsdk_deb_package(${key}): MULTIARCH ${P_MULTIARCH}")
    endif()
    set(CPACK_TERMSDK_MULTIARCH_${P_NAME} ${P_MULTIARCH} PARENT_SCOPE)
  endif()

  # copyright and the Debian changelog.
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${docdir} RENAME copyright COMPONENT ${P_COMPONENT})
  set(version ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
  set(entries "${PROJECT_VERSION}|${_changelog_date}" ${_changelog_releases})
  set(text "")
  foreach(entry IN LISTS entries)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 v)
    list(GET entry 1 date)
    if(text)
      string(APPEND text "\n")
    endif()
    string(APPEND text "${P_NAME} (${v}-${CPACK_DEBIAN_PACKAGE_RELEASE}) unstable; urgency=medium\n\n"
      "  * termsdk ${v}: CHANGELOG.md of the sources lists its changes.\n\n"
      " -- ${TERMSDK_PACKAGE_MAINTAINER}  ${date}\n")
  endforeach()
  file(WRITE ${control}/changelog.Debian "${text}")
  execute_process(COMMAND ${TERMSDK_GZIP_FOR_DEB} -9nc
    INPUT_FILE ${control}/changelog.Debian OUTPUT_FILE ${control}/changelog.Debian.gz
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip of ${control}/changelog.Debian failed")
  endif()
  install(FILES ${control}/changelog.Debian.gz DESTINATION ${docdir} COMPONENT ${P_COMPONENT})

  if(P_LINTIAN_OVERRIDES)
    install(FILES ${P_LINTIAN_OVERRIDES} DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
      RENAME ${P_NAME} COMPONENT ${P_COMPONENT})
  endif()

  # A shared library: shlibs (for programs whose build does not read the
  # symbols file), symbols and the ldconfig trigger, in the control area.
  if(P_LIBRARY)
    if(NOT P_SYMBOLS OR NOT EXISTS ${P_SYMBOLS})
      message(FATAL_ERROR "termsdk_deb_package(${key}): LIBRARY ${P_LIBRARY} needs its SYMBOLS file")
    endif()
    get_target_property(soversion ${P_LIBRARY} SOVERSION)
    get_target_property(output ${P_LIBRARY} OUTPUT_NAME)
    if(NOT output)
      set(output ${P_LIBRARY})
    endif()
    file(WRITE ${control}/shlibs "lib${output} ${soversion} ${P_NAME} (>= ${version})\n")
    configure_file(${P_SYMBOLS} ${control}/symbols COPYONLY)
    file(WRITE ${control}/triggers "activate-noawait ldconfig\n")
    set(CPACK_DEBIAN_${K}_PACKAGE_CONTROL_EXTRA
      "${control}/shlibs;${control}/symbols;${control}/triggers" PARENT_SCOPE)
    set(CPACK_DEBIAN_${K}_PACKAGE_CONTROL_STRICT_PERMISSION TRUE PARENT_SCOPE)
    # The symbols file against the library the build makes: dpkg-gensymbols
    # fails on any symbol added or missing (scripts/package-deb.sh runs the
    # same check on the packaged library).
    find_program(TERMSDK_DPKG_GENSYMBOLS dpkg-gensymbols)
    if(TERMSDK_BUILD_TESTS AND TERMSDK_DPKG_GENSYMBOLS)
      add_test(NAME deb.symbols_file_matches_${P_NAME}
        COMMAND ${CMAKE_COMMAND} -DGENSYMBOLS=${TERMSDK_DPKG_GENSYMBOLS} -DLIB=$<TARGET_FILE:${P_LIBRARY}>
          -DPACKAGE=${P_NAME} -DVERSION=${PROJECT_VERSION} -DSYMBOLS=${P_SYMBOLS}
          -DWORK=${PROJECT_BINARY_DIR}/debian/check-${P_NAME}
          -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/deb/check-symbols.cmake)
      set_tests_properties(deb.symbols_file_matches_${P_NAME} PROPERTIES TIMEOUT 60)
    endif()
  endif()
endfunction()
