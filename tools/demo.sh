#!/bin/sh
# Shows Kestrune at work on the sample in-basket: copies examples/basket/
# into a fresh scratch folder, runs the program there with a fresh download
# folder beside it, and tells which files it changed, which it created,
# which messages it marked done and which decoded files reached the
# download folder.
#
#   tools/demo.sh PATH-TO-KESTRUNE
set -eu

if [ $# -ne 1 ]; then
  echo "usage: $0 PATH-TO-KESTRUNE" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
case "$1" in
  /*) bin=$1 ;;
  *) bin=$(pwd)/$1 ;;
esac
[ -x "$bin" ] || { echo "$0: no program at $bin" >&2; exit 2; }

mkdir -p "$root/scratch"
work=$(mktemp -d "$root/scratch/demo.XXXXXX")
downloads=$(mktemp -d "$root/scratch/downloads.XXXXXX")
sums=$(mktemp "$root/scratch/sums.XXXXXX")
trap 'rm -f "$sums"' EXIT
cp -- "$root"/examples/basket/* "$work"/
(cd "$work" && sha256sum -- *) >"$sums"

echo "In-basket:       $work"
echo "Download folder: $downloads"
echo "Running kestrune -d$downloads there; its console follows."
echo "------------------------------------------------------------------------"
status=0
(cd "$work" && "$bin" "-d$downloads") || status=$?
echo "------------------------------------------------------------------------"
echo "kestrune ended with exit code $status."
echo

marked() {
  # The done-mark is the extended attribute user.kestrune.clear; only
  # getfattr can show it from a script.
  command -v getfattr >/dev/null 2>&1 || { echo "?"; return; }
  if getfattr --absolute-names -n user.kestrune.clear -- "$1" >/dev/null 2>&1; then
    echo "marked done"
  else
    echo "still new"
  fi
}

echo "What happened to the files:"
for path in "$work"/*; do
  name=$(basename -- "$path")
  before=$(awk -v n="$name" '{ f = $0; sub(/^[0-9a-f]+  /, "", f); if (f == n) print $1 }' "$sums")
  now=$(sha256sum -- "$path" | cut -d' ' -f1)
  if [ -z "$before" ]; then
    what="created by the run"
  elif [ "$before" = "$now" ]; then
    what="unchanged"
  else
    what="rewritten"
  fi
  case "$name" in
    *.PLX | *.plx) printf '  %-14s %-20s %s\n' "$name" "$what" "$(marked "$path")" ;;
    *) printf '  %-14s %s\n' "$name" "$what" ;;
  esac
done
command -v getfattr >/dev/null 2>&1 ||
  echo "(install the attr package to see which messages were marked done)"
echo
echo "Decoded files moved to the download folder:"
for path in "$downloads"/*; do
  [ -e "$path" ] || { echo "  (none)"; break; }
  printf '  %-14s %s bytes\n' "$(basename -- "$path")" "$(wc -c <"$path")"
done
if [ -f "$work/mlog" ]; then
  echo
  echo "The log mlog:"
  sed 's/^/  /' "$work/mlog"
fi
echo
echo "The files are still there: $work and $downloads"
