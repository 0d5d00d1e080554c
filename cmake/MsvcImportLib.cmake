# termsdk.lib: an import library for Microsoft's linker (Visual C++,
# lld-link), made from the DLL's module-definition file with llvm-dlltool.
# MinGW programs link the libtermsdk.dll.a that the linker writes.
option(TERMSDK_MSVC_IMPORT_LIB "Make termsdk.lib for Microsoft-style linkers (needs llvm-dlltool)" ON)
if(NOT TERMSDK_MSVC_IMPORT_LIB)
  return()
endif()
file(GLOB _llvm_bins /usr/lib/llvm-*/bin)
find_program(TERMSDK_LLVM_DLLTOOL NAMES llvm-dlltool HINTS ${_llvm_bins})
if(NOT TERMSDK_LLVM_DLLTOOL)
  message(FATAL_ERROR "llvm-dlltool not found (Debian package llvm); "
    "configure with -DTERMSDK_MSVC_IMPORT_LIB=OFF to build without termsdk.lib")
endif()
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(_dlltool_machine i386)
else()
  set(_dlltool_machine i386:x86-64)
endif()
# The .def names every export undecorated (the calling convention is
# __cdecl); for i386 the tool adds the leading underscore of the C names.
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/termsdk.lib
  COMMAND ${TERMSDK_LLVM_DLLTOOL} -m ${_dlltool_machine} -D termsdk.dll
          -d ${PROJECT_BINARY_DIR}/termsdk.def -l ${PROJECT_BINARY_DIR}/termsdk.lib
  DEPENDS ${PROJECT_BINARY_DIR}/termsdk.def
  COMMENT "Making the MSVC import library termsdk.lib"
  VERBATIM)
add_custom_target(termsdk_msvc_import_lib ALL DEPENDS ${PROJECT_BINARY_DIR}/termsdk.lib)
add_dependencies(termsdk_msvc_import_lib termsdk)
install(FILES ${PROJECT_BINARY_DIR}/termsdk.lib ${PROJECT_BINARY_DIR}/termsdk.def
  DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
