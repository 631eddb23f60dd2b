#!/usr/bin/env bash
# Another program saves into the photo itself (opens it, truncates it, writes:
# the inode stays) a random 0 to PACE milliseconds apart, for SECONDS, while one
# writer at a time works on it: date writes, date undos, edit burn-ins. Prints,
# per writer, the operations, the saves, the saves lost (the file written into
# has no name left and no file in the folder holds the save) and what the
# writer answered, and whether the program lived through it.
#
#   bench/save_race.sh [build-dir] [seconds] [pace-ms] [writers]
#
# Uses the test program of an ordinary build (build/tests/tavrin_tests); the
# writers default to "date undo edit", each run in a process of its own.
set -uo pipefail

BUILD=${1:-build}
SECONDS_EACH=${2:-75}
PACE=${3:-100}
WRITERS=${4:-date undo edit}
BIN="$BUILD/tests/tavrin_tests"
[ -x "$BIN" ] || { echo "missing $BIN (build the tests first)" >&2; exit 1; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for writer in $WRITERS; do
    out=$(TAVRIN_SAVE_RACE_SECONDS="$SECONDS_EACH" TAVRIN_SAVE_RACE_PACE_MS="$PACE" TAVRIN_SAVE_RACE_WRITER="$writer" \
        "$BIN" --gtest_brief=1 --gtest_filter='PhotoSaveRace.SavesIntoThePhotoItselfAreKeptAndTheProgramLives' 2>&1)
    status=$?
    echo "$out" | grep -aF '[ race  ]'
    if [ $status -gt 128 ]; then
        echo "$writer: the program died (signal $((status - 128)))"
    elif [ $status -ne 0 ]; then
        echo "$writer: the test failed (status $status)"
        echo "$out" | grep -aE 'Failure|Expected|Actual|Which is' | head -20
    else
        echo "$writer: the program lived"
    fi
    echo "load after $writer: $(cut -d' ' -f1-3 /proc/loadavg)"
done
