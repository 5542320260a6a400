# SPDX-License-Identifier: GPL-2.0-or-later
# Run after FFmpeg's configure (cmake/ffmpeg.cmake), in its build folder:
#   cmake -P ffmpeg_without_bcrypt.cmake
# FFmpeg 5.1's configure has no switch for bcrypt: on Windows it finds BCryptGenRandom, and
# av_get_random_seed would make brelk.exe import bcrypt.dll. Without it the seed comes from
# FFmpeg's own time-based fallback, which is all the muxers' stream identifiers need.
file(READ config.h text)
string(REPLACE "#define HAVE_BCRYPT 1" "#define HAVE_BCRYPT 0" edited "${text}")
if(NOT edited MATCHES "#define HAVE_BCRYPT 0")
  message(FATAL_ERROR "FFmpeg's config.h has no HAVE_BCRYPT to turn off")
endif()
if(NOT edited STREQUAL text)
  file(WRITE config.h "${edited}")
endif()

# The link lists: the libraries' make variables, and what their pkg-config files are made from.
foreach(file ffbuild/config.mak ffbuild/config.sh)
  file(READ ${file} text)
  string(REGEX REPLACE "(^|\n)HAVE_BCRYPT=yes" "\\1!HAVE_BCRYPT=yes" edited "${text}")
  string(REGEX REPLACE " ?-lbcrypt" "" edited "${edited}")
  if(NOT edited STREQUAL text)
    file(WRITE ${file} "${edited}")
  endif()
endforeach()
