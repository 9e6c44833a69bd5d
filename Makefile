# The two commands of the project. Both run the set-up script first, so a fresh Debian
# machine needs nothing else.
## JOBS=N: parallel compile jobs of every build (default: the number of cores).
JOBS ?= $(shell nproc)
MAKEFLAGS += --no-print-directory
DEBUG_DIR := build/debug
RELEASE_DIR := build/release
FUZZ_DIR := build/fuzz
## make fuzz FUZZ_SECONDS=N: seconds per fuzz target (make test runs each for 20).
FUZZ_SECONDS ?= 300

.PHONY: run test web web-test setup build-web build-debug build-release build-run build-fuzz fuzz bench soak format format-check clean

setup:
	@bash scripts/setup.sh

build-debug: setup
	@cmake -S . -B $(DEBUG_DIR) -DCMAKE_BUILD_TYPE=Debug >/dev/null
	@cmake --build $(DEBUG_DIR) -j $(JOBS)

build-release: setup
	@cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS)

## What `make run` runs and nothing else: the game runner and the tracker, Release. Make's
## percentages show how far the build has got.
RUN_TARGETS := tolgame tolgm-tracker
build-run: setup
	@echo "run: configuring $(RELEASE_DIR) (Release)"
	@cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@echo "run: building $(RUN_TARGETS) with $(JOBS) jobs (JOBS=N to change)"
	@start=$$(date +%s); cmake --build $(RELEASE_DIR) -j $(JOBS) --target $(RUN_TARGETS) && \
	  echo "run: built in $$(( $$(date +%s) - start )) s"

## The libFuzzer targets of fuzz/, built with clang (coverage hooks, ASan and UBSan).
build-fuzz: setup
	@cmake -S . -B $(FUZZ_DIR) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" -DTOL_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzzers

## make test: the format check, the Debug build with AddressSanitizer and UBSan, every test through
## CTest (the fuzz and browser builds compile beside it at low priority), each fuzz target for 20
## seconds, then every browser test (scripts/test.sh prints each phase's time).
test: setup
	@bash scripts/test.sh --jobs $(JOBS)

## make fuzz: each fuzz target for FUZZ_SECONDS (default 300), its findings kept in build/fuzz.
fuzz: build-fuzz
	@bash scripts/fuzz.sh --seconds $(FUZZ_SECONDS) --jobs $(JOBS) $(FUZZ_DIR)

## make run: the Release game and tracker only (no tests or benchmarks), then the main job (see
## scripts/run.sh).
## RUN_ARGS: further tolgame options for the window run, e.g. RUN_ARGS=--start-over.
run: build-run
	@bash scripts/run.sh $(RELEASE_DIR) $(RUN_ARGS)

## make bench: Release build, then every benchmark (each prints its ratio).
## Then the browser build's figures (scripts/web_bench.sh): frame cost page ÷ native, transfer
## size, navigation to the first frame.
bench: build-release build-web
	@bash scripts/bench.sh $(RELEASE_DIR)
	@bash scripts/web_bench.sh $(WEB_DIR)/site $(RELEASE_DIR)

## make soak: Release build, then the kill-and-outage soak over 200 restarts of the game
## (SOAK_ARGS adds options, e.g. SOAK_ARGS="--seed 42 --keep").
soak: build-release
	@$(RELEASE_DIR)/tests/reliability/soak/tolgame_soak --cycles 200 $(SOAK_ARGS)

## make format-check: lists the C++ files that .clang-format would change (exit 1 if any).
format-check: setup
	@bash scripts/format.sh --check

## make format: formats every tracked C++ file in place.
format: setup
	@bash scripts/format.sh

## build-web: the browser build (emscripten, Release; CMakePresets.json's preset "web") into
## $(WEB_DIR)/site: index.html, tolgame.js, tolgame.wasm, tolgame.data (see docs/web.md).
WEB_DIR := build/web
build-web: setup
	@start=$$(date +%s); cmake --preset web >/dev/null && cmake --build --preset web -j $(JOBS) && \
	  echo "web: built in $$(( $$(date +%s) - start )) s"

## make web: the browser build, then one Release tolgm-tracker serving it under /play/ on every
## address of this machine (a phone on the same network reaches it); prints the addresses and
## runs until Ctrl-C (scripts/web_serve.sh; WEB_PORT=N for another port than 8443).
web: build-web
	@cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS) --target tolgm-tracker
	@bash scripts/web_serve.sh $(WEB_DIR)/site $(RELEASE_DIR)

## make web-test: every browser test (tests/web/*_test.mjs, scripts/web_test.sh) in headless
## Chromium, JOBS at a time; the native side (tolgame for the comparisons, tolgm-tracker for the
## page's GM, offline and serve tests) is the Debug build's.
web-test: build-web
	@cmake -S . -B $(DEBUG_DIR) -DCMAKE_BUILD_TYPE=Debug >/dev/null
	@cmake --build $(DEBUG_DIR) -j $(JOBS) --target tolgame tolgm-tracker
	@bash scripts/web_test.sh --jobs $(JOBS) $(WEB_DIR)/site $(DEBUG_DIR)

clean:
	rm -rf build
