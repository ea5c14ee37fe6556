# SPDX-License-Identifier: LGPL-2.1-or-later
# Cross build for 64-bit big-endian PowerPC with Debian's cross compiler;
# test programs run under user-mode QEMU.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ppc64)

set(FLR_CROSS_TRIPLE powerpc64-linux-gnu)
set(CMAKE_C_COMPILER ${FLR_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${FLR_CROSS_TRIPLE}-g++)
set(CMAKE_NM ${FLR_CROSS_TRIPLE}-nm)

set(CMAKE_FIND_ROOT_PATH /usr/${FLR_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-ppc64;-L;/usr/${FLR_CROSS_TRIPLE})

# The distribution's GoogleTest is built for the host: build it from source.
set(FLR_GTEST_FROM_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
