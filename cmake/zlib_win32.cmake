# SPDX-License-Identifier: GPL-2.0-or-later
# Windows: zlib for FFmpeg's container libraries (cmake/ffmpeg.cmake), a static library built
# here from Debian's source package:
#   scripts/fetch-debian-source zlib 1:1.2.13.dfsg-1 bookworm .cache/zlib-source
# (scripts/bootstrap --win32-tool-sources). Gives the target brelk_zlib, written as libz.a
# beside zlib.h and zconf.h in their own folders, where FFmpeg's configure finds them with
# -lz: BRELK_ZLIB_INCLUDE_DIR, BRELK_ZLIB_LIBRARY_DIR.
include_guard(GLOBAL)
set(zlib_dir ${PROJECT_SOURCE_DIR}/.cache/zlib-source/zlib-1.2.13.dfsg)
if(NOT EXISTS ${zlib_dir}/inflate.c)
  message(FATAL_ERROR "No zlib source in ${zlib_dir}: run scripts/bootstrap --win32-tool-sources")
endif()
message(STATUS "zlib from ${zlib_dir}")
set(BRELK_ZLIB_INCLUDE_DIR ${CMAKE_BINARY_DIR}/zlib/include)
set(BRELK_ZLIB_LIBRARY_DIR ${CMAKE_BINARY_DIR}/zlib/lib)
# Only the two public headers: the tree's others (crc32.h, trees.h, ...) stay off FFmpeg's path.
foreach(header zlib.h zconf.h)
  configure_file(${zlib_dir}/${header} ${BRELK_ZLIB_INCLUDE_DIR}/${header} COPYONLY)
endforeach()

set(zlib_sources adler32.c compress.c crc32.c deflate.c gzclose.c gzlib.c gzread.c gzwrite.c infback.c
    inffast.c inflate.c inftrees.c trees.c uncompr.c zutil.c)
list(TRANSFORM zlib_sources PREPEND ${zlib_dir}/)
add_library(brelk_zlib STATIC ${zlib_sources})
target_include_directories(brelk_zlib SYSTEM PUBLIC ${BRELK_ZLIB_INCLUDE_DIR})
target_compile_options(brelk_zlib PRIVATE -O2 -w)
set_target_properties(brelk_zlib PROPERTIES OUTPUT_NAME z ARCHIVE_OUTPUT_DIRECTORY ${BRELK_ZLIB_LIBRARY_DIR})
