#!/bin/sh
# Installs what building and testing Kestrune needs, when it is missing:
# the build tools, GoogleTest, the xxhash library (libxxhash-dev) that the
# done-mark hashes with, the real decoders munpack (mpack) and uudecode
# (sharutils), getfattr (attr), with which the demo shows the
# done-marks, and clang with its runtime libraries (libFuzzer and the
# sanitizers) and llvm-symbolizer for the fuzzing and sanitizer builds.
# As root it runs apt-get; otherwise it prints the exact apt-get line and
# stops.
set -eu

missing=""
command -v g++ >/dev/null 2>&1 || missing="$missing build-essential"
command -v make >/dev/null 2>&1 || missing="$missing build-essential"
command -v cmake >/dev/null 2>&1 || missing="$missing cmake"
[ -f /usr/include/gtest/gtest.h ] || missing="$missing libgtest-dev"
[ -f /usr/include/xxhash.h ] || missing="$missing libxxhash-dev"
command -v munpack >/dev/null 2>&1 || missing="$missing mpack"
command -v uudecode >/dev/null 2>&1 || missing="$missing sharutils"
command -v getfattr >/dev/null 2>&1 || missing="$missing attr"
command -v clang++ >/dev/null 2>&1 || missing="$missing clang"

# The packages that carry libFuzzer and llvm-symbolizer are named after
# clang's major version, so they can only be named once clang is there.
clang_extras() {
  command -v clang++ >/dev/null 2>&1 || return 0
  major=$(clang++ -dumpversion | cut -d. -f1)
  runtime="$(clang++ -print-resource-dir)/lib/linux/libclang_rt.fuzzer-$(uname -m).a"
  [ -f "$runtime" ] || echo "libclang-rt-$major-dev"
  command -v llvm-symbolizer >/dev/null 2>&1 ||
    [ -x "/usr/lib/llvm-$major/bin/llvm-symbolizer" ] || echo "llvm-$major"
}
extras=$(clang_extras)

[ -z "$missing$extras" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Kestrune needs these packages:$missing $extras" >&2
  echo "Install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends$missing $extras" >&2
  [ -n "$missing" ] && echo "and then run this script again." >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
if [ -n "$missing" ]; then
  # shellcheck disable=SC2086
  apt-get install -y --no-install-recommends $missing
  extras=$(clang_extras)
fi
if [ -n "$extras" ]; then
  # shellcheck disable=SC2086
  apt-get install -y --no-install-recommends $extras
fi
