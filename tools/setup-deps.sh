#!/bin/sh
# Installs what building and testing Kestrune needs, when it is missing:
# the build tools, GoogleTest, and the real decoders munpack (mpack) and
# uudecode (sharutils), and getfattr (attr), with which the demo shows the
# done-marks. As root it runs apt-get; otherwise it prints the
# exact apt-get line and stops.
set -eu

packages="build-essential cmake libgtest-dev mpack sharutils attr"
missing=""
command -v g++ >/dev/null 2>&1 || missing="$missing build-essential"
command -v make >/dev/null 2>&1 || missing="$missing build-essential"
command -v cmake >/dev/null 2>&1 || missing="$missing cmake"
[ -f /usr/include/gtest/gtest.h ] || missing="$missing libgtest-dev"
command -v munpack >/dev/null 2>&1 || missing="$missing mpack"
command -v uudecode >/dev/null 2>&1 || missing="$missing sharutils"
command -v getfattr >/dev/null 2>&1 || missing="$missing attr"
for extra in "$@"; do
  case "$extra" in
    clang) command -v clang++ >/dev/null 2>&1 || missing="$missing clang libclang-rt-14-dev" ;;
  esac
done

[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Kestrune needs these packages: $packages $*" >&2
  echo "Install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y $packages" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
# shellcheck disable=SC2086
apt-get install -y --no-install-recommends $missing
