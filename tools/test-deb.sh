#!/bin/sh
# Installs the Debian package into a scratch root (dpkg-deb -x, nothing is
# installed on the machine), checks what it holds, and runs the installed
# program on a copy of the sample in-basket with a download folder, beside
# the program of the build on another copy: their consoles, exit codes and
# the files they leave must be the same, byte for byte. (The build's own
# console on the sample basket is checked by the end-to-end tests.)
#
#   test-deb.sh PACKAGE.deb REFERENCE-PROGRAM
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
deb=$1
reference=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestrune-deb.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

fail() { echo "test-deb: $*" >&2; exit 1; }

dpkg-deb -x "$deb" "$scratch/root"
bin="$scratch/root/usr/bin/kestrune"
[ -x "$bin" ] || fail "no program at /usr/bin/kestrune in $deb"
[ -f "$scratch/root/usr/share/man/man1/kestrune.1.gz" ] || fail "no gzipped manual page in $deb"
gzip -t "$scratch/root/usr/share/man/man1/kestrune.1.gz" || fail "the manual page is not gzip"
[ -f "$scratch/root/usr/share/doc/kestrune/copyright" ] || fail "no copyright file in $deb"
depends=$(dpkg-deb -f "$deb" Depends)
for package in mpack sharutils; do
  case ", $depends," in *", $package,"* | *", $package "*) ;; *) fail "Depends lacks $package: $depends" ;; esac
done
readelf -S "$bin" | grep -q '\.symtab' && fail "the program is not stripped"
readelf -d "$bin" | grep -q 'BIND_NOW' || fail "the program is not linked with -z now"
readelf -l "$bin" | grep -q 'GNU_RELRO' || fail "the program has no read-only relocations"

[ "$("$bin" --version)" = "kestrune 1.6" ] || fail "the installed program does not say its version"

# run NAME PROGRAM: the program on a fresh copy of the basket, in the same
# place for both (the decode notice names the folder).
run() {
  work="$scratch/work"
  rm -rf "$work"
  mkdir -p "$work/basket" "$work/dl"
  cp -- "$root"/examples/basket/* "$work/basket/"
  status=0
  (cd "$work/basket" && "$2" "-d$work/dl" >"$scratch/$1.out" 2>"$scratch/$1.err") || status=$?
  echo "$status" >"$scratch/$1.status"
  # The done-marks' index records inodes and times, which differ from one
  # copy of the basket to the next; the marks themselves must hold.
  (cd "$work" && find basket dl -type f ! -name .kestrune.index | LC_ALL=C sort | xargs sha256sum) >"$scratch/$1.files"
  [ -f "$work/basket/.kestrune.index" ] || fail "$1: the run left no done-mark index"
}
run installed "$bin"
run reference "$reference"
[ "$(cat "$scratch/installed.status")" = 0 ] || fail "the installed program ended with exit code $(cat "$scratch/installed.status")"
[ -s "$scratch/installed.err" ] && fail "the installed program wrote on standard error: $(cat "$scratch/installed.err")"
grep -q ' dl/report.txt$' "$scratch/installed.files" || fail "no report.txt in the download folder"
for what in out err status files; do
  cmp -s "$scratch/installed.$what" "$scratch/reference.$what" ||
    fail "the installed program and the build differ in $what: $(diff "$scratch/reference.$what" "$scratch/installed.$what" | head -n 20)"
done
echo "test-deb: the package holds the stripped, hardened program and its gzipped manual; on the sample basket it does what the build does"
