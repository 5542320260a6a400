#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs the Windows module for real: filter_host.exe loads Brelk.auf (with
# Brelk_faadlib2.dll beside it) under wine32 in the win32vm machine, runs the cases the
# i386 Linux build ran and compares its outputs with that build's, within 1 LSB. A second
# run in the same boot, without Brelk_faadlib2.dll, must fail to load the module. Given
# the tool too, the same boot runs brelk.exe's commands on files with Japanese names
# (tool_case.py) and compares them with the Linux tool's.
#   run_in_vm.sh VMDIR Brelk.auf Brelk_faadlib2.dll filter_host.exe REFDIR BUILDDIR
#                [brelk.exe run_commands.exe LINUX_BRELK INPUT.aac]
# The machine's image lives in WIN32VM_CACHE (default ~/.cache/brelk/win32vm, outside any
# clone, so fresh clones reuse it) and is built there when missing. Nothing is written
# into VMDIR. Exit 0: passed; 1: the module failed; 77: the machine could not be built
# or booted (skipped, said loudly, and noted in BUILDDIR/win32-vm-skipped.txt).
set -uo pipefail
[ $# = 6 ] || [ $# = 10 ] || {
  echo "usage: run_in_vm.sh VMDIR MODULE FAADDLL HOSTEXE REFDIR BUILDDIR [TOOLEXE LAUNCHER LINUXTOOL AAC]" >&2; exit 2; }
vm_dir=$1 module=$2 faad_dll=$3 host_exe=$4 ref_dir=$5 build_dir=$6
tool_exe=${7:-} launcher=${8:-} linux_tool=${9:-} tool_input=${10:-}
tool_case=$(dirname "$0")/tool_case.py
if [ -z "${WIN32VM_CACHE:-}" ]; then
  if [ -n "${HOME:-}" ]; then WIN32VM_CACHE=$HOME/.cache/brelk/win32vm; else WIN32VM_CACHE=$build_dir/win32vm-cache; fi
fi
export WIN32VM_CACHE
skip_note=$build_dir/win32-vm-skipped.txt
summary=$build_dir/win32-vm-summary.txt
rm -f "$skip_note" "$summary"

skip() {
  {
    echo "################################################################################"
    echo "## WIN32 VM TEST SKIPPED: $*"
    echo "## The Windows module was NOT run under Windows; only its PE layout was checked."
    echo "################################################################################"
  } | tee "$skip_note" >&2
  exit 77
}

[ -f "$ref_dir/cases/cases.txt" ] && [ -d "$ref_dir/outputs" ] || {
  echo "FAIL: no i386 reference in $ref_dir (run the linux-x86 tests first: make test-x86)" >&2; exit 1; }
[ -x "$vm_dir/run-win32.sh" ] || skip "no win32vm machine at $vm_dir"

image=$WIN32VM_CACHE/wine32-i386.img
if [ ! -f "$image" ] || [ ! -f "$WIN32VM_CACHE/vmlinuz" ] || [ ! -f "$WIN32VM_CACHE/initrd.img" ]; then
  mkdir -p "$WIN32VM_CACHE" || skip "cannot create WIN32VM_CACHE=$WIN32VM_CACHE"
  echo "run_in_vm: building the VM image in $WIN32VM_CACHE (about 7 minutes, once)" >&2
  t0=$(date +%s)
  if ! "$vm_dir/build-image.sh" > "$WIN32VM_CACHE/build-image.log" 2>&1; then
    tail -20 "$WIN32VM_CACHE/build-image.log" >&2
    skip "the VM image could not be built (log: $WIN32VM_CACHE/build-image.log)"
  fi
  echo "run_in_vm: image built in $(( $(date +%s) - t0 )) s" >&2
fi

work=$(mktemp -d -t brelk-win32vm.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$module" "$work/Brelk.auf" && cp "$faad_dll" "$work/Brelk_faadlib2.dll" && cp "$host_exe" "$work/filter_host.exe" &&
  cp -r "$ref_dir/cases" "$work/cases" && cp -r "$ref_dir/outputs" "$work/ref" || { echo "FAIL: staging" >&2; exit 1; }
mkdir "$work/nodll" && cp "$module" "$host_exe" "$work/nodll/"
tool_batch=()
if [ -n "$tool_exe" ]; then
  [ -x "$linux_tool" ] || { echo "FAIL: no Linux tool at $linux_tool (run make build first)" >&2; exit 1; }
  python3 "$tool_case" prepare "$work/tool" "$work/tool-expected" "$tool_exe" "$launcher" "$linux_tool" "$tool_input" ||
    { echo "FAIL: preparing the tool's run" >&2; exit 1; }
  tool_batch=('cd tool' 'run_commands.exe commands.txt > launcher.txt 2>&1' 'echo %ERRORLEVEL%> launcher.rc' 'cd ..')
fi
printf '%s\r\n' \
  '@echo off' \
  'filter_host.exe Brelk.auf cases out ref > host.txt 2>&1' \
  'echo %ERRORLEVEL%> host.rc' \
  'cd nodll' \
  'filter_host.exe Brelk.auf ..\cases ..\out-nodll > ..\nodll.txt 2>&1' \
  'echo %ERRORLEVEL%> ..\nodll.rc' \
  'cd ..' \
  "${tool_batch[@]}" \
  'echo done> batch.done' \
  'exit /b 0' > "$work/all.bat"

t0=$(date +%s)
"$vm_dir/run-win32.sh" "$work" cmd /c all.bat > "$work/vm.stdout" 2> "$work/vm.stderr"
rc=$?
echo "run_in_vm: one VM boot, $(( $(date +%s) - t0 )) s, rc=$rc"
if [ $rc = 125 ]; then
  cat "$work/vm.stderr" >&2
  skip "the VM could not be booted (run-win32.sh exit 125)"
fi
if [ $rc = 124 ]; then
  cat "$work/vm.stderr" >&2
  echo "FAIL: the Windows run timed out" >&2; exit 1
fi
[ -f "$work/batch.done" ] || { cat "$work/vm.stdout" "$work/vm.stderr" >&2; echo "FAIL: the batch did not finish" >&2; exit 1; }

status=0
tr -d '\r' < "$work/host.txt" > "$work/host.log"
echo "---- filter_host.exe under Windows (wine32):"
grep -v '^PASS' "$work/host.log"
echo "($(grep -c '^PASS' "$work/host.log") checks passed)"
host_rc=$(tr -d '\r \n' < "$work/host.rc")
[ "$host_rc" = 0 ] && grep -qx 'ALL CHECKS PASSED (0 failed)' "$work/host.log" || {
  echo "FAIL: filter_host.exe reported failures (exit $host_rc)"; status=1; }
grep -q '^COMPARED [0-9]* samples' "$work/host.log" || { echo "FAIL: no comparison with the i386 reference"; status=1; }

tr -d '\r' < "$work/nodll.txt" > "$work/nodll.log"
nodll_rc=$(tr -d '\r \n' < "$work/nodll.rc")
if [ "$nodll_rc" != 0 ] && grep -q '^FAIL: LoadLibrary("Brelk.auf")' "$work/nodll.log" &&
   grep -qx 'GetLastError=126' "$work/nodll.log"; then
  echo "PASS: without Brelk_faadlib2.dll beside it the module does not load (ERROR_MOD_NOT_FOUND)"
else
  echo "FAIL: without Brelk_faadlib2.dll the module should not load; got:"; cat "$work/nodll.log"; status=1
fi
if [ -n "$tool_exe" ]; then
  echo "---- brelk.exe under Windows (wine32), against the Linux tool:"
  tr -d '\r' < "$work/tool/launcher.txt" | grep -v ': exit [0-9]*$'
  if [ "$(tr -d '\r \n' < "$work/tool/launcher.rc")" = 0 ] &&
     python3 "$tool_case" check "$work/tool" "$work/tool-expected" "$linux_tool" > "$work/tool.log"; then
    grep -v '^PASS' "$work/tool.log"
    grep '^PASS: .*LSB' "$work/tool.log"  # how close decode and play came to Linux
    echo "($(grep -c '^PASS' "$work/tool.log") tool checks passed)"
    recordings=
    [ -f "$work/tool-expected/recordings.txt" ] && recordings="; wrap from MP4 and MPEG-TS, mux to MP4"
    tool_summary="; brelk.exe: $(grep -c '^PASS' "$work/tool.log") checks passed (wrap, scan, extract, decode, play on Japanese names, dropped files$recordings)"
  else
    cat "$work/tool.log" 2>/dev/null
    echo "FAIL: brelk.exe under Windows"; status=1
  fi
fi
if [ $status = 0 ]; then
  echo "win32 VM run passed: $(grep '^COMPARED' "$work/host.log" | sed 's/^COMPARED/compared/') (Windows build against i386 Linux build)${tool_summary:-}" > "$summary"
fi
exit $status
