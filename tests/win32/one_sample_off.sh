#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Takes OUTDIR (filter_host's outputs for CASEDIR) as a reference with one sample's lowest
# bit flipped, and runs filter_host against it: demanding the same samples (MAX_LSB 0) it
# must fail and count exactly that one sample; allowing 1 LSB it must pass.
#   one_sample_off.sh FILTER_HOST MODULE CASEDIR OUTDIR WORKDIR
set -uo pipefail
[ $# = 5 ] || { echo "usage: one_sample_off.sh FILTER_HOST MODULE CASEDIR OUTDIR WORKDIR" >&2; exit 2; }
host=$1 module=$2 cases=$3 outputs=$4 work=$5
rm -rf "$work" && mkdir -p "$work" && cp -r "$outputs" "$work/ref" || { echo "FAIL: copying $outputs" >&2; exit 1; }

victim=$(ls "$work/ref"/*.play.s16 | head -n 1)
[ -n "$victim" ] && [ "$(stat -c %s "$victim")" -ge 4 ] || { echo "FAIL: no playback output in $outputs" >&2; exit 1; }
# A sample in the middle, little-endian: its first byte holds the lowest bit.
offset=$(( $(stat -c %s "$victim") / 4 * 2 ))
byte=$(od -An -tu1 -j "$offset" -N1 "$victim" | tr -d ' ')
printf "$(printf '\\%03o' $(( byte ^ 1 )))" | dd of="$victim" bs=1 seek="$offset" conv=notrunc status=none
cmp -s "$victim" "$outputs/$(basename "$victim")" && { echo "FAIL: the sample at byte $offset of $victim was not changed" >&2; exit 1; }

status=0
"$host" "$module" "$cases" "$work/exact" "$work/ref" 0 > "$work/exact.log" 2>&1
rc=$?
if [ $rc != 1 ]; then echo "FAIL: demanding the same samples, filter_host exited $rc, not 1"; status=1; fi
grep -q '^COMPARED [0-9]* samples with the reference: 1 differ, 1 by more than 0 LSB$' "$work/exact.log" ||
  { echo "FAIL: demanding the same samples, the one changed sample was not counted:"; grep '^COMPARED' "$work/exact.log"; status=1; }
grep -q "^FAIL: $(basename "$victim"): equals the reference within 0 LSB" "$work/exact.log" ||
  { echo "FAIL: the changed file is not the one named"; grep '^FAIL' "$work/exact.log"; status=1; }

"$host" "$module" "$cases" "$work/within1" "$work/ref" 1 > "$work/within1.log" 2>&1
rc=$?
if [ $rc != 0 ]; then echo "FAIL: allowing 1 LSB, filter_host exited $rc"; grep '^FAIL' "$work/within1.log"; status=1; fi
grep '^COMPARED' "$work/exact.log" "$work/within1.log"
[ $status = 0 ] && echo "PASS: one sample 1 LSB off fails the exact comparison and passes within 1 LSB"
exit $status
