# The two set-up commands (README): `make demo` and `make test`.
SHELL := /bin/bash
JOBS ?= $(shell nproc)

.PHONY: demo test dist bootstrap build build-asan test-native test-asan clean bench-cli
.PHONY: test-fuzz fuzz test-memcheck

bootstrap:
	@scripts/bootstrap

build: bootstrap
	@cmake --preset default >/dev/null
	@cmake --build --preset default -j $(JOBS)

build-asan: bootstrap
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)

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
	@$(MAKE) --no-print-directory test-memcheck test-fuzz

demo: dist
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
