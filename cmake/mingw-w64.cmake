# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64).
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#
# tools/build-windows wraps this, with a cross-built GoogleTest for the tests.
# The POSIX-threads flavour of the compiler is used so that std::thread and
# std::mutex exist. Everything is linked statically, so each .exe runs on its
# own, without the compiler's runtime DLLs beside it.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PLYFOLD_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PLYFOLD_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PLYFOLD_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PLYFOLD_MINGW_TRIPLE}-windres)

# Libraries and packages come from the mingw sysroot and from
# PLYFOLD_WINDOWS_PREFIX (where tools/build-windows installs the cross-built
# GoogleTest), never from the build machine's own /usr: a Linux GoogleTest
# found there would only fail at link time.
set(CMAKE_FIND_ROOT_PATH /usr/${PLYFOLD_MINGW_TRIPLE})
if(PLYFOLD_WINDOWS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${PLYFOLD_WINDOWS_PREFIX})
  list(APPEND CMAKE_PREFIX_PATH ${PLYFOLD_WINDOWS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Built programs run under Wine when the build machine has it. Test cases are
# listed when ctest runs, not after each link, so building never starts Wine.
find_program(PLYFOLD_WINE wine)
if(PLYFOLD_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PLYFOLD_WINE})
endif()
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
