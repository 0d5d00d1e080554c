# Cross build of the 32-bit Windows DLL with mingw-w64 (Debian
# g++-mingw-w64-i686-posix); tests run under Wine.
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TERMSDK_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${TERMSDK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TERMSDK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TERMSDK_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TERMSDK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcrypt's MinGW build, linked statically so both platforms run the same
# cipher code; libgpg-error needs Winsock. Cache entries, so that a user can
# relink the DLL against another libgcrypt build (-D on the command line).
set(TERMSDK_GCRYPT_INCLUDE_DIR /usr/${TERMSDK_MINGW_TRIPLE}/include
  CACHE PATH "Include directory of the MinGW libgcrypt and libgpg-error")
set(TERMSDK_GCRYPT_LIBRARIES
  /usr/${TERMSDK_MINGW_TRIPLE}/lib/libgcrypt.a
  /usr/${TERMSDK_MINGW_TRIPLE}/lib/libgpg-error.a
  CACHE STRING "Static libgcrypt and libgpg-error linked into the DLL")

# No MinGW runtime DLL may be needed at run time (libwinpthread included).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest runs the Windows executables through Wine (and lists their test
# cases through it when it starts); building needs no Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
