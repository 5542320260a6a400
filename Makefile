# SPDX-License-Identifier: GPL-2.0-or-later
# The two set-up commands (README): `make demo` and `make test`.
SHELL := /bin/bash
JOBS ?= $(shell nproc)

.PHONY: demo test dist dist-linux-x64 bootstrap build build-asan test-native test-asan clean bench bench-cli \
	build-x86 build-win32 test-x86 test-win32 package \
	test-fuzz fuzz test-memcheck

bootstrap:
	@scripts/bootstrap

build: bootstrap
	@cmake --preset default >/dev/null
	@MAKEFLAGS= cmake --build --preset default -j $(JOBS) -- --no-print-directory

build-asan: bootstrap
	@cmake --preset asan >/dev/null
	@MAKEFLAGS= cmake --build --preset asan -j $(JOBS) -- --no-print-directory

# 32-bit x86 Linux (gcc -m32); its programs run under qemu-i386.
build-x86: bootstrap
	@cmake --preset linux-x86 >/dev/null
	@MAKEFLAGS= cmake --build --preset linux-x86 -j $(JOBS) -- --no-print-directory

# The Windows module (i686-w64-mingw32) and FAAD2 as Brelk_faadlib2.dll.
build-win32: bootstrap
	@scripts/bootstrap --win32-tool-sources
	@cmake --preset win32 >/dev/null
	@MAKEFLAGS= cmake --build --preset win32 -j $(JOBS) -- --no-print-directory

dist: dist-linux-x64 build-x86 build-win32
	@mkdir -p dist/linux-x86 dist/win32
	@cp build/linux-x86/libBrelk.so dist/linux-x86/libBrelk.so
	@echo "dist/linux-x86/libBrelk.so"
	@cp build/win32/Brelk.auf build/win32/Brelk_faadlib2.dll build/win32/cli/brelk.exe dist/win32/
	@echo "dist/win32/Brelk.auf dist/win32/Brelk_faadlib2.dll dist/win32/brelk.exe"

# The Windows release: dist/Brelk-<version>-win32.zip, dist/Brelk-<version>-src.tar.gz and
# their SHA-256 list (README, "Windows package").
package: build-win32
	@scripts/make-package build/win32 dist

# The native library and the command-line tool alone (what the demo needs).
dist-linux-x64: build
	@mkdir -p dist/linux-x64
	@cp build/default/libBrelk.so build/default/cli/brelk dist/linux-x64/
	@scripts/make-man-page dist/linux-x64/brelk dist/linux-x64/brelk.1
	@echo "dist/linux-x64/libBrelk.so dist/linux-x64/brelk dist/linux-x64/brelk.1"

test-native: build
	@ctest --preset default

test-asan: build-asan
	@ctest --preset asan

# The whole unit test suite on i386 under qemu-i386, and the test host's reference outputs,
# which must hold the x86-64 build's samples (hence the native build).
test-x86: build build-x86
	@ctest --preset linux-x86

# The Windows module's PE layout, the package, and one run under Windows (win32vm) of the
# module against the i386 outputs and of brelk.exe against the Linux tool; the VM image is
# built into WIN32VM_CACHE when missing.
test-win32: build build-win32 test-x86 package
	@ctest --preset win32; rc=$$?; \
	  if [ -f build/win32/win32-vm-skipped.txt ]; then cat build/win32/win32-vm-skipped.txt >&2; fi; \
	  if [ -f build/win32/win32-vm-summary.txt ]; then cat build/win32/win32-vm-summary.txt; fi; exit $$rc

test: bootstrap
	@$(MAKE) --no-print-directory test-native test-asan test-memcheck test-fuzz test-x86 test-win32

# Benchmarks (built by every build, run only here): BENCH_ARGS passes Google Benchmark
# flags, e.g. BENCH_ARGS=--benchmark_filter=Scan
bench: build
	@build/default/bench/brelk_bench $(BENCH_ARGS)

demo: dist-linux-x64
	@scripts/demo

# brelk decode against the faad command-line decoder on a five-minute carrier.
bench-cli: dist
	@scripts/bootstrap --with-tools
	@bench/cli_decode_vs_faad.sh

clean:
	rm -rf build dist

# The unit tests once under valgrind's memcheck (native build), every test binary.
test-memcheck: build
	@for t in build/default/tests/brelk_tests build/default/cli/tests/brelk_cli_tests; do \
	  [ -x $$t ] || continue; \
	  valgrind --quiet --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite $$t --gtest_brief=1 || exit 1; \
	done

# Fuzz targets: saved regression inputs, then every target for FUZZ_SECONDS (30 in
# `make test`, 600 by default for `make fuzz`; FUZZ_JOBS processes per target).
test-fuzz: bootstrap
	@FUZZ_SECONDS=$${FUZZ_SECONDS:-30} fuzz/run-fuzzers

fuzz: bootstrap
	@FUZZ_SECONDS=$${FUZZ_SECONDS:-600} fuzz/run-fuzzers
