#!/bin/sh
# Runs the decoders alone, as the reference for the attachment benchmark:
# every *.uu file of the current folder through uudecode and every *.mime
# file through munpack, one process each, in the current folder. munpack's
# report is appended to the file "log", as a run appends it to mlog.
set -u
for f in ./*.uu; do
  [ -f "$f" ] || continue
  uudecode "$f" || exit 1
done
for f in ./*.mime; do
  [ -f "$f" ] || continue
  munpack "$f" >>log || exit 1
done
