# The two commands of the README, plus a sanitizer run and the fuzzers. Each installs what is
# missing, configures and builds before it runs.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
ARGS ?=
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 1800

.PHONY: all setup configure build run test test-release bench bench-release bench-diagram asan fuzz install release clean

all: build

setup:
	@scripts/setup

$(BUILD)/build.ninja: | setup
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

configure: setup $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The program alone: the test suite is most of the tree and `make test` builds it.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target kiv
	$(BUILD)/kiv --foreground $(ARGS)

# The benchmarks are built, not run: nothing else would notice when a change stops them compiling.
test: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# The release pipeline end to end, for each key layout: `make release` of two versions (one
# Release build, in $(BUILD)/release-pipeline), `scripts/install ARCHIVE KEY`, and the installed
# program updating itself by its automatic check in an X server. Its Release build would not fit
# the suite's time limit per test on a clean clone, so it runs here, after `make test`.
test-release: configure
	cmake --build $(BUILD) -j $(JOBS) --target kiv release_update_e2e_tests
	KIV_TEST_RELEASE_PIPELINE=1 JOBS=$(JOBS) $(BUILD)/tests/update/release_update_e2e_tests \
	  --gtest_filter='ReleaseUpdate.MakeReleaseInstallAndAnAutomaticUpdateThroughTheLauncher'

bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

# The release benchmark of the real program offscreen on generated fixtures.
bench-release: setup
	JOBS=$(JOBS) scripts/bench-release

# The diagram engine beside graphviz's layered layout on the same generated flowcharts.
bench-diagram: setup
	JOBS=$(JOBS) scripts/bench-diagram

asan: setup
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKIV_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 1200

# Every fuzz target for FUZZ_SECONDS each, with clang, libFuzzer and both sanitizers; prints each
# target's executions and rate, and fails when one stops early (FUZZ_TARGETS, FUZZ_PARALLEL and
# the other settings: scripts/fuzz).
fuzz: setup
	FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) scripts/fuzz

# The release configuration installed under PREFIX (default ~/.local) in the updater's layout,
# with a launcher and the desktop entry; see scripts/install for the publisher's variables.
# DESTDIR stages the files for a package: they land under DESTDIR/PREFIX and name PREFIX.
install: setup
	JOBS=$(JOBS) $(if $(PREFIX),PREFIX=$(PREFIX)) $(if $(DESTDIR),DESTDIR=$(DESTDIR)) scripts/install

# The signed release archive and manifest in dist/; needs KIV_UPDATE_BASE_URL,
# KIV_UPDATE_PUBLIC_KEY and KIV_SIGNING_KEY (see scripts/release).
release: setup
	JOBS=$(JOBS) scripts/release

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz build-release
