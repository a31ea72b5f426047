# The set-up commands of the README, and the builds they share:
#   build/       the normal build (make build, make demo, make install, make test)
#   build-asan/  the whole suite with AddressSanitizer and UBSan (make test)
#   build-fuzz/  the libFuzzer targets, clang (make fuzz, make test)
#   build-deb/   the Debian package and the tree it is built from (make deb, make test)
#   build-bench/ the Release build of the benchmark (make bench, make test)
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

# No "Entering directory" lines from the sub-makes, cmake's builds included.
MAKEFLAGS += --no-print-directory

# The set-up script installs what the command typed needs (see its modes),
# and names that command in its hint.
TYPED = make$(if $(MAKECMDGOALS), $(MAKECMDGOALS))
DEPS = ./tools/setup-deps.sh

# The program and the sample writer, without the tests: an existing build
# folder keeps its configuration (make test turns the tests on in it).
define build-program
	@test -f $(BUILD)/CMakeCache.txt || \
	  cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target kestrune make_basket
endef

.PHONY: all deps build demo install test test-normal build-tests build-asan test-asan build-fuzz fuzz \
	deb test-deb build-release test-release clean

all: build

deps:
	@$(DEPS) test "$(TYPED)"

build:
	@$(DEPS) build "$(TYPED)"
	$(build-program)

demo:
	@$(DEPS) demo "$(TYPED)"
	$(build-program)
	@./tools/demo.sh $(BUILD)/kestrune

# Installs the program and its manual page under PREFIX (DESTDIR is honoured).
PREFIX ?= /usr/local
install:
	@$(DEPS) install "$(TYPED)"
	$(build-program)
	@cmake --install $(BUILD) --prefix $(PREFIX)

# What CI runs, one stage after the other: the suite as built normally,
# the suite under the sanitizers, every fuzz target for a short time, the
# Debian package built, checked and run, and the Release build of the
# benchmark with a tiny run of it.
test:
	@$(DEPS) test "$(TYPED)"
	@./tools/ci-stage.sh "normal build and tests" $(MAKE) test-normal
	@./tools/ci-stage.sh "sanitizer build and tests" $(MAKE) test-asan
	@./tools/ci-stage.sh "fuzzing" $(MAKE) fuzz FUZZ_SECONDS=$(FUZZ_SECONDS_TEST)
	@./tools/ci-stage.sh "Debian package" $(MAKE) test-deb
	@./tools/ci-stage.sh "Release build and tiny benchmark" $(MAKE) test-release

build-tests:
	@$(DEPS) suite "$(TYPED)"
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test-normal: build-tests
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

build-asan:
	@$(DEPS) suite "$(TYPED)"
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)

test-asan: build-asan
	@./tools/ci-sanitized-tests.sh $(ASAN_BUILD) $(JOBS)

build-fuzz:
	@$(DEPS) fuzz "$(TYPED)"
	@CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DKESTRUNE_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers

fuzz: build-fuzz
	@./tools/ci-fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS_FUZZ)

# The Debian package, built with Debian's tools from a copy of the tree in
# DEB_BUILD/ and checked by lintian; test-deb unpacks it into a scratch
# root and runs the installed program on the sample basket beside the
# program of the build.
DEB_BUILD ?= build-deb
deb:
	@$(DEPS) deb "$(TYPED)"
	@./tools/build-deb.sh $(DEB_BUILD)

test-deb: deb
	@$(DEPS) demo "$(TYPED)"
	$(build-program)
	@./tools/test-deb.sh $(DEB_BUILD)/kestrune_*.deb $(BUILD)/kestrune

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(DEB_BUILD) $(BENCH_BUILD)

# The benchmark (not a test: its figures depend on the machine): a Release
# build of its own, then bench/bench.sh, which writes docs/performance.md.
BENCH_BUILD ?= build-bench
.PHONY: bench
bench:
	@$(DEPS) bench "$(TYPED)"
	@cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS) --target bench_tools
	./bench/bench.sh $(BENCH_BUILD)

# The build make bench uses, with every target of the program's build (the
# layer checks and the sample writer too), so that the strict warnings hold
# in Release as well; then a tiny run of the benchmark, which proves that
# make bench works: its corpora must convert as meant, but no figure fails
# it, and docs/performance.md is left alone (bench/bench.sh, BENCH_TINY).
build-release:
	@$(DEPS) bench "$(TYPED)"
	@cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS)
	@cmake --build $(BENCH_BUILD) -j $(JOBS) --target bench_tools

test-release: build-release
	@BENCH_TINY=1 ./bench/bench.sh $(BENCH_BUILD)
