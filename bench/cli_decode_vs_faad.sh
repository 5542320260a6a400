#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# `brelk decode` of a five-minute 192 kb/s stereo carrier against the faad command-line
# decoder on the same stream's ADTS, one run each: wall time and peak memory of both.
# The goal for brelk is at most 1.1 times faad's time. The stream is made here with
# ffmpeg and `brelk wrap` (not committed); everything goes to build/bench-cli/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
brelk=${BRELK:-$root/dist/linux-x64/brelk}
work=$root/build/bench-cli
mkdir -p "$work"
for tool in ffmpeg faad /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench-cli: $tool is needed (scripts/bootstrap --with-tools installs it)" >&2; exit 1; }
done

aac=$work/five-minutes.aac
carrier=$work/five-minutes.wav
if [ ! -s "$carrier" ]; then
  echo "making a five-minute 192 kb/s stereo AAC stream and its carrier..."
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "aevalsrc=0.25*sin(2*PI*(220+110*sin(2*PI*t/7))*t)+0.1*sin(2*PI*660*t)*sin(2*PI*t/3)+0.05*(random(0)-0.5)|0.25*sin(2*PI*(330+90*sin(2*PI*t/5))*t)+0.1*sin(2*PI*880*t)*cos(2*PI*t/4)+0.05*(random(1)-0.5):s=48000:d=300" \
    -c:a aac -b:a 192k -f adts "$aac"
  "$brelk" wrap "$aac" "$carrier" >/dev/null
fi

# Runs a command under GNU time; prints "seconds peak-KB".
measure() {
  local report=$work/time.txt
  /usr/bin/time -v -o "$report" "$@" >/dev/null 2>&1
  local wall rss
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$report")
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$report")
  # h:mm:ss or m:ss.cc to seconds
  awk -v t="$wall" -v r="$rss" 'BEGIN { n = split(t, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; printf "%.2f %d\n", s, r }'
}

read -r faad_s faad_kb < <(measure faad -q -o "$work/faad.wav" "$aac")
read -r brelk_s brelk_kb < <(measure "$brelk" decode "$carrier" "$work/brelk.wav")

printf 'stream: %s (%d bytes); carrier: %s (%d bytes)\n' "${aac#$root/}" "$(stat -c %s "$aac")" \
  "${carrier#$root/}" "$(stat -c %s "$carrier")"
printf '%-28s %8s s  peak %7s KB\n' "faad (ADTS to WAV)" "$faad_s" "$faad_kb"
printf '%-28s %8s s  peak %7s KB\n' "brelk decode (carrier to WAV)" "$brelk_s" "$brelk_kb"
awk -v b="$brelk_s" -v f="$faad_s" 'BEGIN {
  ratio = f > 0 ? b / f : 0
  printf "brelk / faad time: %.2fx (goal <= 1.10x): %s\n", ratio, ratio <= 1.10 ? "met" : "NOT met"
}'
