# Thin wrapper over CMake. `make run` and `make test` are all a newcomer needs.
BUILD      ?= build
GENERATOR  := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
CMAKE_ARGS ?=
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 30

.PHONY: all build test run bench test-asan test-tsan fuzz clean

all: build

# Configure every time (cheap once configured), so CMAKE_ARGS always take effect;
# the generator is chosen on the first run only.
build:
	cmake -S . -B $(BUILD) $(if $(wildcard $(BUILD)/CMakeCache.txt),,$(GENERATOR)) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Tarnwick starts its children as ./Tarnwick, so it runs from the folder it is in.
run: build
	cd $(BUILD)/bin && ./Tarnwick

bench: build
	$(BUILD)/bin/ipc-bench --json $(BUILD)/bench.json

test-asan:
	$(MAKE) test BUILD=build-asan CMAKE_ARGS="-DKV_SANITIZE=address $(CMAKE_ARGS)"

test-tsan:
	$(MAKE) test BUILD=build-tsan CMAKE_ARGS="-DKV_SANITIZE=thread $(CMAKE_ARGS)"

# The frame decoder under libFuzzer, for a bounded time, seeded with the bad frames
# the tests keep.
fuzz:
	cmake -S . -B build-fuzz $(GENERATOR) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKV_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS) --target frame_fuzzer
	mkdir -p build-fuzz/corpus
	cp tests/data/invalid_frames/*.bin build-fuzz/corpus/
	build-fuzz/tests/frame_fuzzer -max_total_time=$(FUZZ_SECONDS) -max_len=4096 build-fuzz/corpus

clean:
	rm -rf build build-asan build-tsan build-fuzz build-win32
