# 64-bit Windows, cross-built with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix:
# the -posix compilers, whose threads Debian's GoogleTest needs), tests run
# under wine. Every program is linked statically: a missing DLL ends a
# program with exit code 53 and not a word.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
find_program(PLOVARIK_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PLOVARIK_WINE})
