# SPDX-License-Identifier: GPL-2.0-or-later
# FFmpeg's container libraries for the command-line tool: libavformat, libavcodec (parsers and
# bitstream filters only: no decoder, no encoder) and libavutil, LGPL, static. Built from
# Debian's ffmpeg source package as scripts/bootstrap fetches it into .cache/ffmpeg-source, by
# FFmpeg's own configure and make in this build folder, with this build's C compiler and
# flags, so that the sanitizer and fuzz builds check the container readers too. The same
# configuration on Linux and Windows; Linux links the system zlib, Windows the one built by
# cmake/zlib_win32.cmake. Gives the target brelk::ffmpeg. The plug-in module never links it.
include_guard(GLOBAL)
include(ExternalProject)

set(BRELK_FFMPEG_SOURCE_VERSION 5.1.9)
set(ffmpeg_dir ${PROJECT_SOURCE_DIR}/.cache/ffmpeg-source/ffmpeg-${BRELK_FFMPEG_SOURCE_VERSION})
if(NOT EXISTS ${ffmpeg_dir}/configure OR NOT EXISTS ${ffmpeg_dir}/VERSION)
  message(FATAL_ERROR "No ffmpeg ${BRELK_FFMPEG_SOURCE_VERSION} source tree at ${ffmpeg_dir}: run scripts/bootstrap, "
                      "which fetches Debian's ffmpeg source package")
endif()
file(STRINGS ${ffmpeg_dir}/VERSION ffmpeg_version LIMIT_COUNT 1)
if(NOT ffmpeg_version STREQUAL BRELK_FFMPEG_SOURCE_VERSION)
  message(FATAL_ERROR "${ffmpeg_dir} holds ffmpeg ${ffmpeg_version}, not ${BRELK_FFMPEG_SOURCE_VERSION}")
endif()

# Small and LGPL: the file and pipe protocols, the containers the tool reads and writes, the
# parsers and bitstream filters that copying audio and video between them needs; no codecs.
set(ffmpeg_components
  --disable-everything --disable-programs --disable-doc --disable-network --disable-autodetect
  --disable-avdevice --disable-swresample --disable-swscale --disable-avfilter --disable-postproc
  --enable-static --disable-shared --disable-debug --disable-x86asm --disable-iconv --enable-zlib
  --enable-protocol=file,pipe
  --enable-demuxer=mov,matroska,mpegts,aac,avi,wav,w64,flac
  --enable-muxer=mp4,mov,ipod,matroska,adts,avi
  --enable-parser=aac,h264,hevc,mpeg4video,mpegvideo,av1,vp9,vp8,ac3,mpegaudio
  --enable-bsf=aac_adtstoasc,h264_mp4toannexb,hevc_mp4toannexb,extract_extradata,vp9_superframe)

# This build's compiler flags, its directory-wide options (the sanitizers) included.
# configure puts its own optimisation flags (-O3, -fomit-frame-pointer) after --extra-cflags,
# so this build's choice of those goes to --optflags, which comes last. FFmpeg relies on
# dead-code elimination: a build without an -O (Debug) gets -O2.
string(TOUPPER "${CMAKE_BUILD_TYPE}" ffmpeg_build_type)
get_directory_property(ffmpeg_directory_options COMPILE_OPTIONS)
get_directory_property(ffmpeg_directory_link_options LINK_OPTIONS)
separate_arguments(ffmpeg_build_flags UNIX_COMMAND "${CMAKE_C_FLAGS} ${CMAKE_C_FLAGS_${ffmpeg_build_type}}")
set(ffmpeg_level -O2)
set(ffmpeg_frame_pointer)
set(ffmpeg_cflags)
foreach(flag ${ffmpeg_build_flags} ${ffmpeg_directory_options})
  if(flag MATCHES "^-O")
    set(ffmpeg_level ${flag})
  elseif(flag MATCHES "^-f(no-)?omit-frame-pointer$")
    set(ffmpeg_frame_pointer ${flag})
  else()
    list(APPEND ffmpeg_cflags ${flag})
  endif()
endforeach()
# FFmpeg's warnings are its own business, as with the other libraries built here.
list(APPEND ffmpeg_cflags -w)
# Its demuxers turn a file's floating-point durations into integers unchecked (Matroska's
# Duration, say): a hostile file gets a meaningless duration, which the tool never uses.
# The sanitizer builds let that pass; any other undefined behaviour inside FFmpeg is
# reported but does not stop the run, since it is not ours to fix. Memory errors still do.
if(ffmpeg_cflags MATCHES "-fsanitize=[^;]*undefined")
  list(APPEND ffmpeg_cflags -fno-sanitize=float-cast-overflow -fsanitize-recover=undefined)
endif()
string(JOIN " " ffmpeg_optflags ${ffmpeg_level} ${ffmpeg_frame_pointer})
string(JOIN " " ffmpeg_cflags ${ffmpeg_cflags})
string(JOIN " " ffmpeg_ldflags ${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_${ffmpeg_build_type}}
       ${ffmpeg_directory_link_options})

set(ffmpeg_prefix ${CMAKE_BINARY_DIR}/ffmpeg)
set(ffmpeg_libraries)
foreach(library avformat avcodec avutil)
  list(APPEND ffmpeg_libraries ${ffmpeg_prefix}/lib/lib${library}.a)
endforeach()

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/zlib_win32.cmake)
  string(REGEX REPLACE "gcc$" "" ffmpeg_cross_prefix "${CMAKE_C_COMPILER}")
  string(APPEND ffmpeg_cflags " -I${BRELK_ZLIB_INCLUDE_DIR}")
  string(APPEND ffmpeg_ldflags " -L${BRELK_ZLIB_LIBRARY_DIR}")
  set(ffmpeg_platform --enable-cross-compile --cross-prefix=${ffmpeg_cross_prefix} --target-os=mingw32 --arch=x86
      --enable-w32threads)
  set(ffmpeg_zlib brelk_zlib)
  # configure links its zlib check against libz.a, so it is built first.
  set(ffmpeg_depends brelk_zlib)
  # What the three libraries import is in kernel32 and msvcrt, which every program links.
  set(ffmpeg_system_libraries)
else()
  find_package(ZLIB REQUIRED)
  find_package(Threads REQUIRED)
  set(ffmpeg_platform --enable-pic --enable-pthreads)
  set(ffmpeg_zlib ZLIB::ZLIB)
  set(ffmpeg_depends)
  set(ffmpeg_system_libraries m Threads::Threads)
endif()

ExternalProject_Add(brelk_ffmpeg
  SOURCE_DIR ${ffmpeg_dir}
  PREFIX ${ffmpeg_prefix}
  BINARY_DIR ${ffmpeg_prefix}/build
  INSTALL_DIR ${ffmpeg_prefix}
  CONFIGURE_COMMAND ${ffmpeg_dir}/configure --prefix=<INSTALL_DIR> --cc=${CMAKE_C_COMPILER}
    ${ffmpeg_platform} ${ffmpeg_components}
    "--optflags=${ffmpeg_optflags}" "--extra-cflags=${ffmpeg_cflags}" "--extra-ldflags=${ffmpeg_ldflags}"
    COMMAND ${CMAKE_COMMAND} -P ${CMAKE_CURRENT_LIST_DIR}/ffmpeg_without_bcrypt.cmake
  # $(MAKE): FFmpeg's make shares this build's jobs.
  BUILD_COMMAND $(MAKE)
  INSTALL_COMMAND $(MAKE) install
  BUILD_BYPRODUCTS ${ffmpeg_libraries}
  DEPENDS ${ffmpeg_depends}
  LOG_CONFIGURE ON
  LOG_OUTPUT_ON_FAILURE ON)
ExternalProject_Add_StepDependencies(brelk_ffmpeg configure ${CMAKE_CURRENT_LIST_DIR}/ffmpeg_without_bcrypt.cmake)

file(MAKE_DIRECTORY ${ffmpeg_prefix}/include)
add_library(brelk::ffmpeg INTERFACE IMPORTED GLOBAL)
set_target_properties(brelk::ffmpeg PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${ffmpeg_prefix}/include
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${ffmpeg_prefix}/include
  INTERFACE_LINK_LIBRARIES "${ffmpeg_libraries};${ffmpeg_zlib};${ffmpeg_system_libraries}")
add_dependencies(brelk::ffmpeg brelk_ffmpeg)
message(STATUS "FFmpeg ${ffmpeg_version} from ${ffmpeg_dir} (${ffmpeg_optflags} ${ffmpeg_cflags})")
