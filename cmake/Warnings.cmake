function(termsdk_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /WX)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
      -Wshadow -Wconversion -Wno-sign-conversion -Wformat=2 -Wno-format-nonliteral)
  endif()
endfunction()
