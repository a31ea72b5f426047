#!/bin/sh
# Runs every fuzz target of a KESTRUNE_FUZZ build (the names in
# BUILD/fuzzers.txt), all at the same time, each for a bounded time, over
# its seed corpus, the inputs saved in fuzz/regressions/<target>/ and what
# earlier runs in this build folder found. Fails on any crash, sanitizer
# report, leak or timeout; the input is kept under
# BUILD/fuzz-artifacts/<target>/.
#
#   ci-fuzz.sh BUILD SECONDS
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
seconds=$2
# Inputs of up to 40000 bytes reach the fourth block of a message.
max_len=40000

major=$(clang++ -dumpversion | cut -d. -f1)
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && [ -x "/usr/lib/llvm-$major/bin/llvm-symbolizer" ]; then
  ASAN_SYMBOLIZER_PATH="/usr/lib/llvm-$major/bin/llvm-symbolizer"
  export ASAN_SYMBOLIZER_PATH
fi
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export UBSAN_OPTIONS

# fuzz_one NAME: runs one target; its console goes to its log.
fuzz_one() {
  name=$1
  work="$build/fuzz-corpus/$name"
  artifacts="$build/fuzz-artifacts/$name"
  mkdir -p "$work" "$artifacts"
  # The first folder takes what the run finds; the others are only read.
  set -- "$work"
  [ -d "$build/fuzz-seeds/$name" ] && set -- "$@" "$build/fuzz-seeds/$name"
  [ -d "$root/fuzz/regressions/$name" ] && set -- "$@" "$root/fuzz/regressions/$name"
  echo "fuzzing $name for $seconds s over: $*"
  exec "$build/fuzz/$name" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
    -rss_limit_mb=2560 -print_final_stats=1 -artifact_prefix="$artifacts/" "$@"
}

mkdir -p "$build/fuzz-logs"
names=""
pids=""
while read -r name; do
  [ -n "$name" ] || continue
  fuzz_one "$name" >"$build/fuzz-logs/$name.log" 2>&1 &
  names="$names $name"
  pids="$pids $!"
done <"$build/fuzzers.txt"
[ -n "$names" ] || { echo "no fuzz targets in $build/fuzzers.txt"; exit 1; }

# A line of progress every 20 seconds while the targets run (the sleep
# holds no output open, so nothing waits for it once the ticker is gone).
(
  elapsed=0
  while sleep 20 </dev/null >/dev/null 2>&1; do
    elapsed=$((elapsed + 20))
    echo "fuzzing:$names: $elapsed s of $seconds s"
  done
) &
ticker=$!

status=0
set -- $pids
for name in $names; do
  log="$build/fuzz-logs/$name.log"
  if wait "$1"; then
    head -n 1 "$log"
    grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' \
      "$log" | sed "s/^/  $name: /"
  else
    echo "$name FAILED; the end of $log:"
    tail -n 80 "$log"
    echo "inputs kept in $build/fuzz-artifacts/$name:"
    ls -l "$build/fuzz-artifacts/$name"
    status=1
  fi
  shift
done
kill "$ticker" 2>/dev/null || true
exit $status
