# The set-up commands of the README, and the builds they share:
#   build/       the normal build (make build, make demo, make test)
#   build-asan/  the whole suite with AddressSanitizer and UBSan (make test)
#   build-fuzz/  the libFuzzer targets, clang (make fuzz, make test)
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

# Seconds each fuzz target runs: 300 in make fuzz, 60 in make test;
# FUZZ_SECONDS=n sets both.
ifeq ($(origin FUZZ_SECONDS),undefined)
FUZZ_SECONDS_FUZZ := 300
FUZZ_SECONDS_TEST := 60
else
FUZZ_SECONDS_FUZZ := $(FUZZ_SECONDS)
FUZZ_SECONDS_TEST := $(FUZZ_SECONDS)
endif

.PHONY: all deps build demo test test-normal build-asan test-asan build-fuzz fuzz clean

all: build

deps:
	@./tools/setup-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	./tools/demo.sh $(BUILD)/kestrune

# What CI runs, one stage after the other: the suite as built normally,
# the suite under the sanitizers, then every fuzz target for a short time.
test: deps
	@./tools/ci-stage.sh "normal build and tests" $(MAKE) --no-print-directory test-normal
	@./tools/ci-stage.sh "sanitizer build and tests" $(MAKE) --no-print-directory test-asan
	@./tools/ci-stage.sh "fuzzing" $(MAKE) --no-print-directory fuzz FUZZ_SECONDS=$(FUZZ_SECONDS_TEST)

test-normal: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_SANITIZE=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)

test-asan: build-asan
	./tools/ci-sanitized-tests.sh $(ASAN_BUILD) $(JOBS)

build-fuzz: deps
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DKESTRUNE_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers

fuzz: build-fuzz
	./tools/ci-fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS_FUZZ)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)

# The benchmark (not a test: its figures depend on the machine): a Release
# build of its own, then bench/bench.sh, which writes docs/performance.md.
BENCH_BUILD ?= build-bench
.PHONY: bench install
bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target bench_tools
	./bench/bench.sh $(BENCH_BUILD)

# Installs the program and its manual page under PREFIX (DESTDIR is honoured).
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)
