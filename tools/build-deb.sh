#!/bin/sh
# Builds the Debian package with Debian's own tools, from a copy of the
# source tree in OUT/ (dpkg-buildpackage writes its results beside the
# tree it builds, so this keeps them out of the folder above the clone),
# and checks it with lintian: an error or a warning fails the build.
#
#   build-deb.sh OUT
# The package ends up as OUT/kestrune_VERSION_ARCH.deb.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=$1
mkdir -p "$out"
out=$(cd "$out" && pwd)
tree="$out/kestrune"
rm -rf "$tree"
rm -f "$out"/kestrune_* "$out"/kestrune-dbgsym_*
mkdir -p "$tree"
# The sources without build folders, scratch runs or the repository.
tar -C "$root" --exclude='./build*' --exclude=./scratch --exclude=./.git -cf - . | tar -C "$tree" -xf -
echo "building the package in $tree"
(cd "$tree" && dpkg-buildpackage -us -uc -b >"$out/build.log" 2>&1) || {
  echo "dpkg-buildpackage failed; the end of $out/build.log:"
  tail -n 40 "$out/build.log"
  exit 1
}
deb=$(ls "$out"/kestrune_*.deb)
echo "built $deb"
lintian --fail-on error,warning --tag-display-limit 0 "$deb"
echo "lintian: no errors or warnings"
