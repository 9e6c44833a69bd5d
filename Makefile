# The two commands of the project. Both run the set-up script first, so a fresh Debian
# machine needs nothing else.
JOBS ?= $(shell nproc)
MAKEFLAGS += --no-print-directory
DEBUG_DIR := build/debug
RELEASE_DIR := build/release

.PHONY: run test setup build-debug build-release bench soak format format-check clean

setup:
	@bash scripts/setup.sh

build-debug: setup
	@cmake -S . -B $(DEBUG_DIR) -DCMAKE_BUILD_TYPE=Debug >/dev/null
	@cmake --build $(DEBUG_DIR) -j $(JOBS)

build-release: setup
	@cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS)

## make test: Debug build with AddressSanitizer and UBSan, every test through CTest.
test: build-debug
	@cd $(DEBUG_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 300

## make run: Release build, then the main job (see scripts/run.sh).
run: build-release
	@bash scripts/run.sh $(RELEASE_DIR)

## make bench: Release build, then every benchmark (each prints its ratio).
bench: build-release
	@bash scripts/bench.sh $(RELEASE_DIR)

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

clean:
	rm -rf build
