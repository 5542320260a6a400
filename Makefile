# The two set-up commands (README): `make demo` and `make test`.
SHELL := /bin/bash
JOBS ?= $(shell nproc)

.PHONY: demo test dist bootstrap build build-asan test-native test-asan clean bench bench-cli

bootstrap:
	@scripts/bootstrap

build: bootstrap
	@cmake --preset default >/dev/null
	@MAKEFLAGS= cmake --build --preset default -j $(JOBS) -- --no-print-directory

build-asan: bootstrap
	@cmake --preset asan >/dev/null
	@MAKEFLAGS= cmake --build --preset asan -j $(JOBS) -- --no-print-directory

dist: build
	@mkdir -p dist/linux-x64
	@cp build/default/libBrelk.so dist/linux-x64/libBrelk.so
	@echo "dist/linux-x64/libBrelk.so"
	@cp build/default/cli/brelk dist/linux-x64/brelk
	@echo "dist/linux-x64/brelk"

test-native: build
	@ctest --preset default

test-asan: build-asan
	@ctest --preset asan

test: bootstrap
	@$(MAKE) --no-print-directory test-native test-asan

# Benchmarks (built by every build, run only here): BENCH_ARGS passes Google Benchmark
# flags, e.g. BENCH_ARGS=--benchmark_filter=Scan
bench: build
	@build/default/bench/brelk_bench $(BENCH_ARGS)

demo: dist
	@scripts/demo

# brelk decode against the faad command-line decoder on a five-minute carrier.
bench-cli: dist
	@scripts/bootstrap --with-tools
	@bench/cli_decode_vs_faad.sh

clean:
	rm -rf build dist
