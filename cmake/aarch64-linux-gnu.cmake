# Cross-compiles for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu.
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#         -DPLYFOLD_ARM64_SYSROOT=build-arm64/sysroot
#
# tools/build-arm64 wraps this. The C library and the C++ runtime come with the compiler
# (/usr/aarch64-linux-gnu); liburing and GoogleTest come from PLYFOLD_ARM64_SYSROOT, where
# tools/build-arm64 unpacks Debian's arm64 packages of them, so nothing of the build
# machine's own architecture is installed or replaced.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(PLYFOLD_ARM64_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${PLYFOLD_ARM64_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${PLYFOLD_ARM64_TRIPLE}-g++)

# Try-compiles see the sysroot too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PLYFOLD_ARM64_SYSROOT)
set(CMAKE_FIND_ROOT_PATH /usr/${PLYFOLD_ARM64_TRIPLE})
if(PLYFOLD_ARM64_SYSROOT)
  list(APPEND CMAKE_FIND_ROOT_PATH ${PLYFOLD_ARM64_SYSROOT})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Built programs run under qemu's user-mode emulation when the build machine has it, with
# the compiler's C library as their root for the dynamic loader and libraries. Test cases are
# listed when ctest runs, not after each link.
find_program(PLYFOLD_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(PLYFOLD_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PLYFOLD_QEMU_AARCH64} -L /usr/${PLYFOLD_ARM64_TRIPLE})
endif()
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
