#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# No program or library of a build may load the system's libfaad or FFmpeg libraries: FAAD2
# (cmake/faad.cmake) and FFmpeg's libavformat, libavcodec and libavutil (cmake/ffmpeg.cmake)
# are compiled into them. Reads the dynamic section of every ELF file the build made.
#   tests/no_system_libraries.sh BUILD_DIR
set -euo pipefail
build=${1:?build folder}
checked=0
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  type=$(readelf -h "$file" | sed -n 's/^ *Type: *\([A-Z]*\).*/\1/p')
  [ "$type" = EXEC ] || [ "$type" = DYN ] || continue
  if readelf -d "$file" | grep -E 'NEEDED.*\[lib(faad|avformat|avcodec|avutil)[^]]*\]'; then
    echo "FAIL: $file loads a system library that the build compiles in" >&2
    exit 1
  fi
  checked=$((checked + 1))
done < <(find "$build" -type f \( -perm -u+x -o -name '*.so' \) -not -path '*/CMakeFiles/*' -print0)
[ "$checked" -gt 0 ] || { echo "FAIL: no program or library in $build" >&2; exit 1; }
echo "$checked programs and libraries, none loads libfaad, libavformat, libavcodec or libavutil"
