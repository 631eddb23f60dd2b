#!/bin/sh
# The model download scripts against a loopback server, once with curl and once
# with wget as the only downloader on PATH: success, a second run that fetches
# nothing, resuming a partial file (left by an earlier run or cut off by the
# server), a server that will not resume, a wrong digest, a short file, no
# server, a wrong file in place, the pinned table through a mirror, the default
# folders, no downloader at all, files that are not this user's own (hard links,
# another owner, writable by others), and the end of the script's output.
# Usage: model_download_test.sh <source folder>
set -eu
src=$(cd "$1" && pwd)
dash=$(command -v dash)
face="$src/scripts/download-face-models.sh"
theme="$src/scripts/download-theme-model.sh"
work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL ($tool): $*" >&2
  [ -f "$work/out" ] && sed 's/^/  | /' "$work/out" >&2
  exit 1
}
same() { cmp -s "$1" "$2" || fail "$2 differs from $1"; }
absent() { [ ! -e "$1" ] || fail "$1 should not exist"; }
said() { grep -qF -- "$1" "$work/out" || fail "the output does not say: $1"; }
logged() { grep -qxF -- "$1" "$work/log" || fail "the server did not see: $1"; }
no_partials() {
  for p in "$1"/.*.part; do [ -e "$p" ] && fail "partial file left: $p"; done
  return 0
}

# Runs a script with only the tools it may use on PATH; $? of the script is
# kept in $code, its output in $work/out.
run() {
  code=0
  PATH="$work/bin-$tool" "$@" >"$work/out" 2>&1 || code=$?
}
expect_code() { [ "$code" -eq "$1" ] || fail "exit status $code, expected $1"; }

# Served files and the manifests naming them.
mkdir -p "$work/served"
head -c 300000 /dev/urandom >"$work/served/big.onnx"
head -c 1000 /dev/urandom >"$work/served/small.json"
sum() { sha256sum "$1" | cut -d' ' -f1; }
big_sum=$(sum "$work/served/big.onnx")
small_sum=$(sum "$work/served/small.json")
printf 'big.onnx 300000 %s\nsmall.json 1000 %s\n' "$big_sum" "$small_sum" >"$work/good"
printf 'big.onnx 300000 %s\nsmall.json 1000 %s\n' "$small_sum" "$small_sum" >"$work/bad-digest"
printf 'big.onnx 300001 %s\n' "$big_sum" >"$work/too-long"

: >"$work/log"
/usr/bin/python3 "$src/tests/scripts/range_server.py" "$work/served" "$work/log" "$work/port" &
server_pid=$!
give_up=$(($(date +%s) + 60))
while [ ! -f "$work/port" ]; do
  [ "$(date +%s)" -lt "$give_up" ] || { tool=setup; fail "the loopback server did not start within 60 s"; }
  sleep 0.05
done
base="http://127.0.0.1:$(cat "$work/port")"

# Tool folders: what the scripts use, with one downloader each.
for tool in curl wget none; do
  mkdir -p "$work/bin-$tool"
  for t in dirname mkdir rm mv sha256sum chmod stat head sleep id; do ln -s "$(command -v "$t")" "$work/bin-$tool/$t"; done
done
ln -s "$(command -v curl)" "$work/bin-curl/curl"
ln -s "$(command -v wget)" "$work/bin-wget/wget"

for tool in curl wget; do
  export TAVRIN_MODEL_MANIFEST="$work/good" TAVRIN_MODEL_BASE_URL="$base"
  d="$work/$tool"

  # Success, then a second run that asks the server for nothing.
  : >"$work/log"
  run "$dash" "$face" "$d/ok"
  expect_code 0
  same "$work/served/big.onnx" "$d/ok/big.onnx"
  same "$work/served/small.json" "$d/ok/small.json"
  no_partials "$d/ok"
  logged "/big.onnx -"
  : >"$work/log"
  run "$dash" "$face" "$d/ok"
  expect_code 0
  said "big.onnx: already in place"
  [ ! -s "$work/log" ] || fail "a second run made requests: $(cat "$work/log")"

  # A partial file left by an earlier run is continued, not fetched again.
  mkdir -p "$d/resume"
  head -c 100000 "$work/served/big.onnx" >"$d/resume/.big.onnx.part"
  : >"$work/log"
  run "$dash" "$face" "$d/resume"
  expect_code 0
  logged "/big.onnx bytes=100000-"
  same "$work/served/big.onnx" "$d/resume/big.onnx"
  no_partials "$d/resume"

  # Cut off half-way: the partial file stays hidden, and the next run resumes it.
  TAVRIN_MODEL_BASE_URL="$base/cut-$tool/120000" run "$dash" "$face" "$d/cut"
  expect_code 1
  said "big.onnx: download stopped at 120000 of 300000 bytes"
  absent "$d/cut/big.onnx"
  [ "$(wc -c <"$d/cut/.big.onnx.part")" -eq 120000 ] || fail "the partial file did not keep its bytes"
  : >"$work/log"
  run "$dash" "$face" "$d/cut"
  expect_code 0
  logged "/big.onnx bytes=120000-"
  same "$work/served/big.onnx" "$d/cut/big.onnx"

  # A server that ignores ranges: the file is fetched whole instead (or its
  # first part skipped, as wget does).
  mkdir -p "$d/norange"
  head -c 100000 "$work/served/big.onnx" >"$d/norange/.big.onnx.part"
  TAVRIN_MODEL_BASE_URL="$base/norange" run "$dash" "$face" "$d/norange"
  expect_code 0
  same "$work/served/big.onnx" "$d/norange/big.onnx"
  no_partials "$d/norange"

  # A wrong digest or size: the partial file goes, nothing is put in place,
  # and the output names the file and the reason.
  TAVRIN_MODEL_MANIFEST="$work/bad-digest" run "$dash" "$face" "$d/digest"
  expect_code 1
  said "big.onnx: SHA-256 mismatch: got $big_sum, expected $small_sum; partial file deleted"
  absent "$d/digest/big.onnx"
  same "$work/served/small.json" "$d/digest/small.json"
  no_partials "$d/digest"
  TAVRIN_MODEL_MANIFEST="$work/too-long" run "$dash" "$face" "$d/short"
  expect_code 1
  said "big.onnx: wrong size: 300000 bytes, expected 300001; partial file deleted"
  absent "$d/short/big.onnx"
  no_partials "$d/short"

  # No server.
  TAVRIN_MODEL_BASE_URL="http://127.0.0.1:1" run "$dash" "$face" "$d/offline"
  expect_code 1
  said "big.onnx: download failed from http://127.0.0.1:1/big.onnx"
  said "small.json: not tried, 127.0.0.1:1 did not answer"
  said "run this script again to finish"
  absent "$d/offline/big.onnx"
  no_partials "$d/offline"

  # A wrong file in place is replaced by the verified one.
  mkdir -p "$d/replace"
  head -c 300000 /dev/zero >"$d/replace/big.onnx"
  run "$dash" "$face" "$d/replace"
  expect_code 0
  same "$work/served/big.onnx" "$d/replace/big.onnx"

  # Links planted at the partial and final names lead nowhere: the outside
  # files keep their bytes and mode, nothing is created outside, and the
  # verified files stand as regular files under their own names.
  o="$d/outside"
  mkdir -p "$d/links" "$o/folder"
  printf 'outside bytes' >"$o/file"
  chmod 0600 "$o/file"
  cp "$work/served/small.json" "$o/small.json"
  ln -s "$o/file" "$d/links/.big.onnx.part"
  ln -s "$o/small.json" "$d/links/small.json"
  run "$dash" "$face" "$d/links"
  expect_code 0
  [ "$(cat "$o/file")" = "outside bytes" ] || fail "an outside file was written through a partial link"
  [ "$(stat -c %a "$o/file")" = 600 ] || fail "an outside file changed its mode"
  said "small.json: the file in place was a link or a special file, not a regular file; removed"
  for f in big.onnx small.json; do
    [ -f "$d/links/$f" ] && [ ! -L "$d/links/$f" ] || fail "$f is not a regular file"
    same "$work/served/$f" "$d/links/$f"
  done
  no_partials "$d/links"
  mkdir -p "$d/dangling"
  ln -s "$o/created" "$d/dangling/.big.onnx.part"
  ln -s "$o/folder" "$d/dangling/small.json"
  run "$dash" "$face" "$d/dangling"
  expect_code 0
  absent "$o/created"
  [ -z "$(ls -A "$o/folder")" ] || fail "a file was moved into a folder a link pointed to"
  for f in big.onnx small.json; do
    [ -f "$d/dangling/$f" ] && [ ! -L "$d/dangling/$f" ] || fail "$f is not a regular file"
  done
  # Hard links planted at the partial and final names: the names go, the files
  # elsewhere keep their bytes, and the models are new files of their own.
  mkdir -p "$d/hard"
  printf 'outside, 22 bytes long' >"$o/hard"
  cp "$o/hard" "$o/hard.orig"
  cp "$work/served/small.json" "$o/hard-small"
  ln "$o/hard" "$d/hard/.big.onnx.part"
  ln "$o/hard-small" "$d/hard/small.json"
  : >"$work/log"
  run "$dash" "$face" "$d/hard"
  expect_code 0
  same "$o/hard.orig" "$o/hard"
  same "$work/served/small.json" "$o/hard-small"
  said "big.onnx: the partial file was not this user's own file (it has another link or owner, or others may write it); removed"
  said "small.json: the file in place was not this user's own file"
  logged "/big.onnx -"
  for f in big.onnx small.json; do
    same "$work/served/$f" "$d/hard/$f"
    [ "$(stat -c %h "$d/hard/$f")" = 1 ] || fail "$f has another link"
  done
  [ "$(stat -c %h "$o/hard")" = 1 ] && [ "$(stat -c %h "$o/hard-small")" = 1 ] ||
    fail "an outside file still has a name in the model folder"

  # Files another user owns or may write: a partial file is not resumed but
  # made afresh, a model in place is fetched again, and what ends in place
  # belongs to the user who ran the script (root here: another user's model
  # would let that user rewrite what root installed).
  mkdir -p "$d/owners"
  head -c 100000 "$work/served/big.onnx" >"$d/owners/.big.onnx.part"
  cp "$work/served/small.json" "$d/owners/small.json"
  if [ "$(id -u)" = 0 ]; then
    chown 65534:65534 "$d/owners/.big.onnx.part" "$d/owners/small.json"
  else
    echo "not root: the other-owner cases are checked with files others may write only"
    chmod go+w "$d/owners/.big.onnx.part" "$d/owners/small.json"
  fi
  : >"$work/log"
  run "$dash" "$face" "$d/owners"
  expect_code 0
  logged "/big.onnx -"
  logged "/small.json -"
  grep -q "bytes=" "$work/log" && fail "a partial file of another user was resumed"
  for f in big.onnx small.json; do
    same "$work/served/$f" "$d/owners/$f"
    [ "$(stat -c '%u %a' "$d/owners/$f")" = "$(id -u) 644" ] || fail "$f is not the runner's own 0644 file"
  done
  no_partials "$d/owners"

  # A folder at a file's name is nobody's to remove: that file fails.
  mkdir -p "$d/folder/big.onnx/kept"
  run "$dash" "$face" "$d/folder"
  expect_code 1
  said "big.onnx: the file in place is a folder; move it away and run the script again"
  [ -d "$d/folder/big.onnx/kept" ] || fail "the folder in place was touched"
  same "$work/served/small.json" "$d/folder/small.json"
  no_partials "$d/folder"

  # A server that sends without end is cut off one byte past the pinned size;
  # one that trickles is given up on after the (shortened) stall period, and
  # what arrived is kept for the next run.
  TAVRIN_MODEL_BASE_URL="$base/endless" run "$dash" "$face" "$d/endless"
  expect_code 1
  said "big.onnx: the server sent more than the 300000 bytes of the file; download stopped, partial file deleted"
  absent "$d/endless/big.onnx"
  no_partials "$d/endless"
  TAVRIN_MODEL_STALL_SECONDS=1 TAVRIN_MODEL_BASE_URL="$base/trickle" run "$dash" "$face" "$d/stall"
  expect_code 1
  said "big.onnx: the download stalled (less than 1024 bytes a second over 1 s); given up"
  absent "$d/stall/big.onnx"

  # The script's output closes when the script ends: no watcher or nap of it
  # holds the caller's pipe (a nap lasts the stall period). Checked right
  # after each run's end, on who still holds the pipe, and then by reading the
  # pipe to its end. Killed outright mid-download, the script's downloader and
  # watcher end with it, so the pipe closes too.
  mkfifo "$work/pipe"
  # Who but the reader $1 has the pipe open.
  holders() { find /proc/[0-9]*/fd -lname "$work/pipe" 2>/dev/null | grep -v "^/proc/$1/" || :; }
  for round in 1 2 3 4 5; do
    rm -rf "$d/closes"
    cat "$work/pipe" >"$work/piped" &
    reader=$!
    TAVRIN_MODEL_STALL_SECONDS=600 PATH="$work/bin-$tool" "$dash" "$face" "$d/closes" >"$work/pipe" 2>&1 &
    wait $! || fail "the run into a pipe failed: $(cat "$work/piped")"
    held=$(holders "$reader")
    [ -z "$held" ] || fail "after the script ended, these still hold its output: $held"
    wait "$reader"
  done
  : >"$work/log"
  cat "$work/pipe" >"$work/piped" &
  reader=$!
  TAVRIN_MODEL_STALL_SECONDS=600 TAVRIN_MODEL_BASE_URL="$base/hang" PATH="$work/bin-$tool" \
    "$dash" "$face" "$d/killed" >"$work/pipe" 2>&1 &
  script=$!
  until grep -q "^/hang/big.onnx " "$work/log"; do
    kill -0 "$script" 2>/dev/null || fail "the script ended before its download began"
    sleep 0.05
  done
  kill -9 "$script"
  wait "$script" 2>/dev/null || :
  # Its watcher sees within a second that it is gone; the bound only turns a
  # hang (the server holds the download for 10 minutes) into a message.
  deadline=$(($(date +%s) + 120))
  while [ -n "$(holders "$reader")" ]; do
    [ "$(date +%s)" -lt "$deadline" ] || fail "the killed script's downloader still holds its output"
    sleep 0.1
  done
  wait "$reader"
  rm -f "$work/pipe"

  # Folder names the shell or the digest tool could take for something else.
  mkdir -p "$d/cwd"
  for odd in "-dash" "back\\slash
line"; do
    cd "$d/cwd"
    run "$dash" "$face" "$odd"
    cd "$work"
    expect_code 0
    same "$work/served/big.onnx" "$d/cwd/$odd/big.onnx"
    same "$work/served/small.json" "$d/cwd/$odd/small.json"
  done
done

# The pinned tables through a mirror: every name asked for, every pinned size held.
tool=curl
unset TAVRIN_MODEL_MANIFEST
export TAVRIN_MODEL_BASE_URL="$base"
for name in face_detection_yunet_2023mar.onnx face_recognition_sface_2021dec_int8.onnx \
  vision_model_quantized.onnx text_model_quantized.onnx tokenizer.json; do
  printf 'not the model' >"$work/served/$name"
done
run "$dash" "$face" "$work/pinned-face"
expect_code 1
said "face_detection_yunet_2023mar.onnx: wrong size: 13 bytes, expected 232589"
said "face_recognition_sface_2021dec_int8.onnx: wrong size: 13 bytes, expected 9896933"
run "$dash" "$theme" "$work/pinned-theme"
expect_code 1
said "vision_model_quantized.onnx: wrong size: 13 bytes, expected 94737653"
said "text_model_quantized.onnx: wrong size: 13 bytes, expected 283438275"
said "tokenizer.json: wrong size: 13 bytes, expected 34363039"

# A mirror's address with a line break in it would add a line of its own to
# the pinned table (a file of the mirror's size and digest under a model's
# name): refused, as are other white space and control characters, before
# anything is written.
not_model_sum=$(sum "$work/served/face_detection_yunet_2023mar.onnx")
for odd in "$base
face_detection_yunet_2023mar.onnx 13 $not_model_sum $base/face_detection_yunet_2023mar.onnx" \
  "$base/ x" "$(printf '%s/\033[2J' "$base")"; do
  TAVRIN_MODEL_BASE_URL="$odd" run "$dash" "$face" "$work/refused"
  expect_code 2
  said "TAVRIN_MODEL_BASE_URL holds white space or a control character"
  absent "$work/refused"
done
TAVRIN_MODEL_BASE_URL="$base
x" HOME="$work/home" XDG_DATA_HOME='' run "$dash" "$theme"
expect_code 2
absent "$work/home"

# Without a folder argument: where the program looks, under the data folder.
export TAVRIN_MODEL_MANIFEST="$work/good"
HOME="$work/home" XDG_DATA_HOME='' run "$dash" "$theme"
expect_code 0
same "$work/served/big.onnx" "$work/home/.local/share/com.tavrin.app/models/siglip2-base-patch16-256/big.onnx"
HOME="$work/home" XDG_DATA_HOME="$work/xdg" run "$dash" "$face"
expect_code 0
same "$work/served/small.json" "$work/xdg/com.tavrin.app/models/face/small.json"

# Neither curl nor wget.
tool=none
run "$dash" "$face" "$work/none"
expect_code 2
said "neither curl nor wget is installed"
echo "model download scripts: all cases pass with curl and with wget"
