# termsdk_warnings(target): the project's warning set. Warnings become errors
# only with TERMSDK_WERROR (the presets, scripts/test.sh and CI turn it on),
# so a newer or older compiler than CI's does not break a user's build.
function(termsdk_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${TERMSDK_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
      -Wshadow -Wconversion -Wno-sign-conversion -Wformat=2 -Wno-format-nonliteral
      $<$<BOOL:${TERMSDK_WERROR}>:-Werror>)
  endif()
endfunction()
