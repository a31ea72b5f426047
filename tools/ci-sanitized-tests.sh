#!/bin/sh
# Runs the CTest suite of a KESTRUNE_SANITIZE build. Every process of the
# suite, the kestrune programs that the tests start included, writes any
# AddressSanitizer, LeakSanitizer or UndefinedBehaviorSanitizer report to
# a file of its own under BUILD/sanitizer-logs/, so that a report in a
# child fails the stage even where the test itself only looks at the
# child's console and files.
#
#   ci-sanitized-tests.sh BUILD JOBS
set -eu
build=$(cd "$1" && pwd)
jobs=$2
logs="$build/sanitizer-logs"
rm -rf "$logs"
mkdir -p "$logs"

ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:log_path=$logs/asan"
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$logs/ubsan"
export ASAN_OPTIONS UBSAN_OPTIONS

status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" || status=$?

reports=$(find "$logs" -type f | sort)
if [ -n "$reports" ]; then
  echo "Sanitizer reports:"
  for f in $reports; do
    echo "---- $f"
    cat "$f"
  done
  status=1
fi
exit $status
