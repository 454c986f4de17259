# Thin wrapper over CMake. `make run` and `make test` are all a newcomer needs.
BUILD      ?= build
GENERATOR  := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
CMAKE_ARGS ?=
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 30

.PHONY: all build test run bench test-asan test-tsan test-win32 fuzz model model-default-path clean install uninstall check-install deb

all: build

# Configure every time (cheap once configured), so CMAKE_ARGS always take effect;
# the generator is chosen on the first run only.
build:
	cmake -S . -B $(BUILD) $(if $(wildcard $(BUILD)/CMakeCache.txt),,$(GENERATOR)) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Tarnwick starts its children as ./Tarnwick, so it runs from the folder it is in,
# under ipcctl record: the run ends with the per-lock report, and the trace and the
# timeline land in the build folder, named by full paths so that what the run
# prints holds from any folder. Only what the run needs is built.
run:
	cmake -S . -B $(BUILD) $(if $(wildcard $(BUILD)/CMakeCache.txt),,$(GENERATOR)) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS) --target Tarnwick ipc-daemon vornet ipcctl
	cd $(BUILD)/bin && ./ipcctl record -o $(abspath $(BUILD))/lock-trace.jsonl \
	  --svg $(abspath $(BUILD))/contention.svg -- ./Tarnwick

# Installs the programs, library, headers, package files, man pages and Python
# module into PREFIX; uninstall removes what the last install put there.
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix "$(PREFIX)"

uninstall:
	@test -f $(BUILD)/install_manifest.txt || { echo "nothing installed from $(BUILD)"; exit 1; }
	xargs -r -d '\n' rm -f < $(BUILD)/install_manifest.txt
	rm -f $(BUILD)/install_manifest.txt

# The Debian packages of the build: kvipc, libkvipc0, libkvipc-dev, python3-kvipc.
deb: build
	bash packaging/make-debs.sh $(BUILD) $(BUILD)/package

# Installs into a temporary prefix, builds and runs the examples against it, the
# Debian package likewise, and the C example for Windows under wine.
check-install:
	bash packaging/check-install.sh

bench: build
	$(BUILD)/bin/ipc-bench --json $(BUILD)/bench.json
	if [ -x $(BUILD)/bin/cluster-bench ]; then $(BUILD)/bin/cluster-bench --json $(BUILD)/bench-cluster.json; fi

test-asan:
	$(MAKE) test BUILD=build-asan CMAKE_ARGS="-DKV_SANITIZE=address $(CMAKE_ARGS)"

test-tsan:
	$(MAKE) test BUILD=build-tsan CMAKE_ARGS="-DKV_SANITIZE=thread $(CMAKE_ARGS)"

# 32-bit Windows: cross-built with mingw-w64, every test run under wine in a
# prefix of its own.
WINE_ENV = WINEPREFIX=$(CURDIR)/build-win32/wine WINEDEBUG=-all
# Every wine process of a prefix goes through one server: fewer tests at once. The
# server is started to stay a minute past its last client, so that a test started
# under load never meets it as it shuts down ("recvmsg: Connection reset by peer").
WIN32_JOBS ?= 4
test-win32:
	cmake -S . -B build-win32 $(if $(wildcard build-win32/CMakeCache.txt),,$(GENERATOR)) \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-i686.cmake $(CMAKE_ARGS)
	cmake --build build-win32 -j $(JOBS)
	$(WINE_ENV) wineserver -p60 >/dev/null 2>&1 || true
	$(WINE_ENV) wineboot -i >/dev/null 2>&1
	$(WINE_ENV) ctest --test-dir build-win32 --output-on-failure -j $(WIN32_JOBS)

# The frame decoder under libFuzzer, for a bounded time, seeded with the bad frames
# the tests keep; then the lock trace reader, seeded with the hostile traces.
fuzz:
	cmake -S . -B build-fuzz $(GENERATOR) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKV_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS) --target frame_fuzzer trace_fuzzer
	mkdir -p build-fuzz/corpus build-fuzz/trace-corpus
	cp tests/data/invalid_frames/*.bin build-fuzz/corpus/
	cp tests/data/hostile_traces/*.jsonl build-fuzz/trace-corpus/
	build-fuzz/tests/frame_fuzzer -max_total_time=$(FUZZ_SECONDS) -max_len=4096 build-fuzz/corpus
	build-fuzz/tests/trace_fuzzer -max_total_time=$(FUZZ_SECONDS) -max_len=8192 build-fuzz/trace-corpus

# The lock protocol's model: every claim checked by spin, every mutation caught.
model:
	bash model/check.sh

# The model of the lock path to build next (about 2.3 CPU-minutes: not in CI).
model-default-path:
	bash model/check_default_path.sh

clean:
	rm -rf build build-asan build-tsan build-fuzz build-win32
