#!/bin/sh
# Runs one stage of make test and reports how long it took.
#
#   ci-stage.sh NAME COMMAND [ARG]...
set -u
name=$1
shift
echo "== $name: started $(date -u +%H:%M:%S)"
start=$(date +%s)
"$@"
rc=$?
echo "== $name: $(( $(date +%s) - start )) s, exit $rc"
exit $rc
