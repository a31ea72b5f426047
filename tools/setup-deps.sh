#!/bin/sh
# Installs the Debian packages that one make command needs, when they are
# missing, and no more:
#
#   setup-deps.sh MODE [COMMAND]
#
#   build    the build tools and the xxhash library the done-mark hashes
#            with (make build); every mode below includes them
#   install  the build tools and the decoders the program runs (make install)
#   demo     the same, and getfattr (attr), with which the demo shows the
#            done-marks (make demo)
#   bench    the same as demo, and ripMIME (ripmime), the yardstick of one
#            row of the attachment benchmark, wanted but not needed: the
#            benchmark leaves that row out without it (make bench)
#   deb      the build tools and Debian's packaging tools (make deb)
#   fuzz     the build tools and clang with libFuzzer, the sanitizer
#            runtimes and llvm-symbolizer (make fuzz)
#   suite    the build tools, the decoders, attr and GoogleTest: the test
#            suite, normal or with the sanitizers (make test-normal,
#            make test-asan)
#   test     everything the stages of make test use: all of the above
#
# COMMAND is the command the user typed, for the hint ("make demo"). As
# root the script runs apt-get; otherwise it names every missing package
# and the apt-get line to run, and stops. A wanted package is installed as
# root like the others (a failure to install it only noted); otherwise it
# is named, and the command goes on without it.
set -eu

mode=${1:-test}
typed=${2:-make}

missing=""
need() {  # need PACKAGE: adds it once
  case " $missing " in *" $1 "*) ;; *) missing="$missing $1" ;; esac
}
wanted=""
want() {  # want PACKAGE: adds it once to the packages the command can go without
  case " $wanted " in *" $1 "*) ;; *) wanted="$wanted $1" ;; esac
}
have() { command -v "$1" >/dev/null 2>&1; }

build_tools() {
  have g++ || need build-essential
  have make || need build-essential
  have cmake || need cmake
  [ -f /usr/include/xxhash.h ] || need libxxhash-dev
}
decoders() {
  have munpack || need mpack
  have uudecode || need sharutils
}
packaging() {
  have dpkg-buildpackage || need dpkg-dev
  have dh || need debhelper
  have lintian || need lintian
  have hardening-check || need devscripts
}
# libFuzzer and llvm-symbolizer come in packages named after clang's major
# version; before clang is there, the packages that follow Debian's default
# clang are named, so that one install brings all of them.
fuzzing() {
  if ! have clang++; then
    need clang
    need libclang-rt-dev
    need llvm
    return 0
  fi
  major=$(clang++ -dumpversion | cut -d. -f1)
  runtime="$(clang++ -print-resource-dir)/lib/linux/libclang_rt.fuzzer-$(uname -m).a"
  [ -f "$runtime" ] || need "libclang-rt-$major-dev"
  have llvm-symbolizer || [ -x "/usr/lib/llvm-$major/bin/llvm-symbolizer" ] || need "llvm-$major"
}

case "$mode" in
  build) build_tools ;;
  install) build_tools; decoders ;;
  demo) build_tools; decoders; have getfattr || need attr ;;
  bench) build_tools; decoders; have getfattr || need attr; have ripmime || want ripmime ;;
  deb) build_tools; packaging ;;
  fuzz) build_tools; fuzzing ;;
  suite) build_tools; decoders; have getfattr || need attr; [ -f /usr/include/gtest/gtest.h ] || need libgtest-dev ;;
  test)
    build_tools
    decoders
    have getfattr || need attr
    [ -f /usr/include/gtest/gtest.h ] || need libgtest-dev
    packaging
    fuzzing
    have ripmime || want ripmime
    ;;
  *)
    echo "$0: unknown mode $mode (build, install, demo, bench, deb, fuzz, suite or test)" >&2
    exit 2
    ;;
esac

[ -z "$missing$wanted" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  if [ -n "$missing" ]; then
    echo "$typed needs these packages:$missing" >&2
    echo "Install them with:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends$missing$wanted" >&2
    echo "and then run $typed again." >&2
    exit 1
  fi
  echo "$typed can also use these packages, and goes on without them:$wanted" >&2
  echo "  (sudo apt-get install -y --no-install-recommends$wanted installs them)" >&2
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
echo "installing for $typed:$missing$wanted"
apt-get update -qq
if [ -n "$missing" ]; then
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi
if [ -n "$wanted" ]; then
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $wanted >/dev/null ||
    echo "$typed goes on without:$wanted (apt-get could not install it)" >&2
fi
