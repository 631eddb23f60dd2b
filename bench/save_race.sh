#!/usr/bin/env bash
# Another program saves into the photo itself (opens it, truncates it and writes:
# the inode stays) a random 0 to PACE milliseconds apart, for SECONDS, while one
# writer at a time works on it: date writes, date undos, edit burn-ins. Prints,
# per writer, the operations, the saves, the saves lost (the file written into
# has no name left and no file in the folder holds the save) and what the
# writer answered, and whether the program lived.
#
#   bench/save_race.sh [build-dir] [seconds] [pace-ms] [writers]
#
# With SAVE_RACE_OTHER=rename the other program saves by rename instead (its
# save written beside the photo and renamed over its name; a save is lost when
# its file has no name left, no file of the folder holds its bytes and no later
# save of its own replaced it), with SAVE_RACE_OTHER=kept it saves into the
# photo itself keeping its size and modification time (it writes its save's
# number over the one the photo carries and puts the time back, as tools that
# keep the file's date do; lost as above), with SAVE_RACE_OTHER=none it does
# nothing (what the writers cost: TAVRIN_SAVE_RACE_OPS rounds, when set, in
# place of the seconds), and with SAVE_RACE_OTHER=changes it changes
# only what is not the photo's bytes (its mode, owner, an attribute, its times
# set back, its atime, a hard link; the writes refused are counted), both on
# the disk SAVE_RACE_DISK names: "exfat" (an exFAT image through FUSE, as a
# camera's card), "bindfs", or none (a folder of the temporary disk). Those
# need root, as the disks are mounted.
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

# The race with another program on a given disk is a test gtest leaves out
# (the suite never runs it); it is asked for by name.
if [ -n "${SAVE_RACE_OTHER:-}" ]; then
    TEST='PhotoSaveRaceBench.DISABLED_AnotherProgramRacesTheWritersOnAGivenDisk'
else
    TEST='PhotoSaveRace.SavesIntoThePhotoItselfAreKeptAndTheProgramLives'
fi

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for writer in $WRITERS; do
    out=$(TAVRIN_SAVE_RACE_SECONDS="$SECONDS_EACH" TAVRIN_SAVE_RACE_PACE_MS="$PACE" TAVRIN_SAVE_RACE_WRITER="$writer" \
        TAVRIN_SAVE_RACE_OTHER="${SAVE_RACE_OTHER:-}" TAVRIN_SAVE_RACE_DISK="${SAVE_RACE_DISK:-}" \
        "$BIN" --gtest_brief=1 --gtest_also_run_disabled_tests --gtest_filter="$TEST" 2>&1)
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
