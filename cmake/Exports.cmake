# termsdk_read_exports(header out_var): the names of every function that the
# header declares as "TERMSDK_API <type> TERMSDK_CALL <name>(". Comments are
# removed first, so the documentation may quote declarations freely.
function(termsdk_read_exports header out_var)
  file(READ ${header} text)
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" text "${text}")
  string(REGEX MATCHALL "TERMSDK_CALL[ \t\r\n]+[A-Za-z_][A-Za-z0-9_]*[ \t\r\n]*\\(" hits "${text}")
  set(names "")
  foreach(hit IN LISTS hits)
    string(REGEX REPLACE "TERMSDK_CALL[ \t\r\n]+([A-Za-z_][A-Za-z0-9_]*).*" "\\1" name "${hit}")
    list(APPEND names ${name})
  endforeach()
  list(REMOVE_DUPLICATES names)
  list(SORT names)
  set(${out_var} "${names}" PARENT_SCOPE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
endfunction()

# termsdk_link_exports(target names): limit the shared library's dynamic
# symbols to the header's exports. Hidden visibility alone lets weak template
# instantiations of the C++ runtime through, so the linker gets a version
# script (ELF) or a module-definition file (PE) as well.
function(termsdk_link_exports target names)
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/termsdk.exports.txt)
  string(REPLACE ";" "\n" lines "${names}")
  file(WRITE ${list_file} "${lines}\n")
  if(WIN32)
    set(def ${CMAKE_CURRENT_BINARY_DIR}/termsdk.def)
    set(body "LIBRARY termsdk\nEXPORTS\n")
    foreach(n IN LISTS names)
      string(APPEND body "    ${n}\n")
    endforeach()
    file(WRITE ${def} "${body}")
    target_sources(${target} PRIVATE ${def})
  else()
    set(map ${CMAKE_CURRENT_BINARY_DIR}/termsdk.map)
    set(body "TERMSDK_0 {\n  global:\n")
    foreach(n IN LISTS names)
      string(APPEND body "    ${n};\n")
    endforeach()
    string(APPEND body "  local: *;\n};\n")
    file(WRITE ${map} "${body}")
    # -Bsymbolic-functions binds the library's calls to its own exported
    # functions at link time: an application that defines a function of
    # the same name (logInfo is a common one) serves its own calls only.
    target_link_options(${target} PRIVATE "LINKER:--version-script=${map}" "LINKER:--no-undefined"
      "LINKER:-Bsymbolic-functions")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  endif()
endfunction()
