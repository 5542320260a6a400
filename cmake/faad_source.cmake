# SPDX-License-Identifier: GPL-2.0-or-later
# FAAD2's source tree: Debian's faad2 source package as scripts/bootstrap fetches and verifies
# it (scripts/fetch-debian-source) into .cache/faad-source, or BRELK_FAAD_SOURCE_DIR. Sets
# faad_dir, faad_version, faad_sources (the files upstream's own build compiles),
# faad_definitions and faad_options (what upstream's CMake build defines and passes).
include_guard(GLOBAL)
set(BRELK_FAAD_SOURCE_VERSION 2.11.2)
set(BRELK_FAAD_SOURCE_DIR "" CACHE PATH
    "Unpacked faad2 source tree (default: .cache/faad-source/faad2-${BRELK_FAAD_SOURCE_VERSION})")
if(BRELK_FAAD_SOURCE_DIR)
  set(faad_dir ${BRELK_FAAD_SOURCE_DIR})
else()
  set(faad_dir ${PROJECT_SOURCE_DIR}/.cache/faad-source/faad2-${BRELK_FAAD_SOURCE_VERSION})
endif()
if(NOT EXISTS ${faad_dir}/include/neaacdec.h OR NOT EXISTS ${faad_dir}/properties.json)
  message(FATAL_ERROR "No faad2 ${BRELK_FAAD_SOURCE_VERSION} source tree at ${faad_dir}: run scripts/bootstrap, "
                      "which fetches Debian's faad2 source package, or set BRELK_FAAD_SOURCE_DIR")
endif()
file(STRINGS ${faad_dir}/properties.json faad_version_line REGEX "\"PACKAGE_VERSION\"")
string(REGEX MATCH "[0-9]+(\\.[0-9]+)+" faad_version "${faad_version_line}")
if(NOT faad_version STREQUAL BRELK_FAAD_SOURCE_VERSION)
  message(FATAL_ERROR "${faad_dir} holds faad2 ${faad_version}, not ${BRELK_FAAD_SOURCE_VERSION}")
endif()

# Upstream's CMakeLists.txt compiles every libfaad/*.c into the library.
file(GLOB faad_sources ${faad_dir}/libfaad/*.c)
list(SORT faad_sources)
set(faad_definitions HAVE_INTTYPES_H=1 HAVE_MEMCPY=1 HAVE_STRING_H=1 HAVE_STRINGS_H=1 HAVE_SYS_STAT_H=1
    HAVE_SYS_TYPES_H=1 HAVE_LRINTF=1 APPLY_DRC PACKAGE_VERSION="${faad_version}")
# No -ffloat-store (upstream's CMake adds it under GCC for x87 rounding): it makes decoding
# 1.7 times slower, and the 32-bit builds do their floating point in SSE2 registers
# (the toolchain files), which round as x86-64 does, so every build gives the same samples.
set(faad_options -w)
message(STATUS "FAAD2 ${faad_version} from ${faad_dir}")
