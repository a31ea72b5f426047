#!/bin/sh
# The yardstick of a general MIME unpacker for the attachment benchmark:
# ripMIME over every message file of the current folder, one process per
# message, as a user's shell loop would run it (each file name handed over
# as one argument, never read by a shell). Every message's parts land in
# the folder "ripped", made once.
set -u
mkdir -p ripped || exit 1
for f in ./*.PLX; do
  [ -f "$f" ] || continue
  ripmime -i "$f" -d ripped || exit 1
done
