# termsdk_warnings(target): the project's warning set. Warnings become errors
# only with TERMSDK_WERROR (the presets, scripts/test.sh and CI turn it on),
# so a newer or older compiler than CI's does not break a user's build.
# TERMSDK_EXTRA_WARNINGS adds the declaration and cast warnings: a function
# with external linkage but no declaration in a header (file-local ones go
# in an anonymous namespace), an undefined name in #if, a cast that drops
# const, and a class with virtual functions but no virtual destructor.
option(TERMSDK_EXTRA_WARNINGS
  "Also warn on missing declarations, undefined macros in #if, casts dropping const, non-virtual destructors" OFF)
function(termsdk_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${TERMSDK_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
      -Wshadow -Wconversion -Wno-sign-conversion -Wformat=2 -Wno-format-nonliteral
      $<$<BOOL:${TERMSDK_WERROR}>:-Werror>)
    if(TERMSDK_EXTRA_WARNINGS)
      target_compile_options(${target} PRIVATE -Wmissing-declarations -Wundef -Wcast-qual
        $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>)
    endif()
  endif()
endfunction()
