# SPDX-License-Identifier: GPL-2.0-or-later
# 32-bit x86 Linux: gcc -m32 with Debian's multilib libraries; programs run under qemu-i386.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
# Floating point in SSE2 registers, not x87: the same rounding, so the same samples, as
# x86-64 (cmake/cpu_gate.cmake keeps the module's entries free of SSE2).
set(CMAKE_C_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_LIBRARY_PATH /usr/lib/i386-linux-gnu)
# Never pick the build machine's 64-bit libraries (libgtest); GoogleTest is built from its
# sources instead.
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake/GTest)
set(CMAKE_DISABLE_FIND_PACKAGE_GTest ON)
find_program(BRELK_QEMU_I386 NAMES qemu-i386-static qemu-i386 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${BRELK_QEMU_I386};-L;/)
