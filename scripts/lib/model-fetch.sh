# Shared by the model download scripts (POSIX sh, sourced, not run).
#
# Each file of a table of "name size sha256 url" lines is downloaded with curl
# or wget into a hidden partial file beside its place (".<name>.part"), resumed
# from there when an earlier run stopped half-way, checked for its size and
# SHA-256, and only then renamed onto its name: the program never sees half a
# model. A file already in place with the right digest is left alone.
#
# The folder may be shared (an installed program's, written as root), so
# nothing is written through a link and nothing another user made is kept: a
# link or a special file standing at a file's name or its partial name is
# removed (a folder there stops that file), and so is a file that has another
# name (a hard link, which would carry our writes into a file elsewhere),
# belongs to another user or may be written by others. Only a partial file
# this user owns alone is resumed; otherwise it is created afresh
# exclusively. Every check, read and the change of mode go through one open
# descriptor of it, and the rename replaces the name itself, never a folder it
# might point to. A download stops one byte past the pinned size and when it
# stalls (less than 1 KiB a second over a whole period); its watcher ends with
# the download or with the script, and holds none of the script's output.
#
# TAVRIN_MODEL_BASE_URL: fetch every file from "$TAVRIN_MODEL_BASE_URL/<name>"
# instead (a mirror); the pinned sizes and digests still apply. An address
# with white space or a control character in it is refused before anything
# is written.
# TAVRIN_MODEL_MANIFEST: a file of "name size sha256" lines that replaces the
# pinned table (tests only; needs TAVRIN_MODEL_BASE_URL).
# TAVRIN_MODEL_STALL_SECONDS: the period over which a download must move at
# least 1 KiB a second (default 60; tests shorten it).

model_stall_floor=1024

# The per-user data folder the program reads models from.
model_data_dir() {
  case "${XDG_DATA_HOME:-}" in
    /*) printf '%s/com.tavrin.app\n' "$XDG_DATA_HOME" ;;
    *)
      if [ -z "${HOME:-}" ]; then
        echo "HOME is not set: give the destination folder as the first argument" >&2
        return 1
      fi
      printf '%s/.local/share/com.tavrin.app\n' "$HOME"
      ;;
  esac
}

model_stall_seconds() {
  case "${TAVRIN_MODEL_STALL_SECONDS:-}" in
    "" | *[!0-9]* | 0) echo 60 ;;
    *) echo "$TAVRIN_MODEL_STALL_SECONDS" ;;
  esac
}

# Device and inode of what descriptor $1 is open on, when that is a regular file.
fd_file_id() {
  info=$(stat -L -c '%f %d %i' "/dev/fd/$1" 2>/dev/null) || return 1
  set -- $info
  [ $((0x$1 & 0xF000)) -eq $((0x8000)) ] || return 1
  printf '%s %s\n' "$2" "$3"
}

model_uid=$(id -u)

# Whether stat's "%h %u %f" ($1 $2 $3: links, owner, raw mode in hex) describe
# a file of this user's own: one name, this owner, no write bit for group or
# others.
own_file_info() {
  [ "$1" = 1 ] && [ "$2" = "$model_uid" ] && [ $((0x$3 & 0x12)) -eq 0 ]
}
# The same of what descriptor $1 is open on, and of the name $1 itself.
fd_own_file() {
  info=$(stat -L -c '%h %u %f' "/dev/fd/$1" 2>/dev/null) || return 1
  own_file_info $info
}
name_own_file() {
  info=$(stat -c '%h %u %f' -- "$1" 2>/dev/null) || return 1
  own_file_info $info
}

# Device and inode of the name $1 itself (a link is not followed).
name_id() {
  info=$(stat -c '%d %i' -- "$1" 2>/dev/null) || return 1
  printf '%s\n' "$info"
}

fd_bytes() { stat -L -c %s "/dev/fd/$1"; }

# The SHA-256 of what descriptor 4 reads, from its start: read from standard
# input, so no file name (which the tool would escape) is in its output.
fd4_sha256() {
  sha256sum <&4 | { read -r sum _ && printf '%s\n' "$sum"; }
}

# Opens descriptor $1 (3: appending, 4: reading) on the file named $2 and
# checks that the name holds that very regular file, not a link to another
# one. Sets opened_id to its device and inode.
open_checked() {
  opened_id=
  if [ "$1" = 3 ]; then
    { command exec 3>>"$2"; } 2>/dev/null || return 1
  else
    { command exec 4<"$2"; } 2>/dev/null || return 1
  fi
  opened=$(fd_file_id "$1") || return 1
  [ "$(name_id "$2")" = "$opened" ] || return 1
  opened_id=$opened
}

# Makes sure nothing but a regular file of this user's own stands at $1 ($2:
# what it is, for the messages): a link (never what it points to), a special
# file, or a file with another name, another owner or writable by others is
# removed (the name only: a file elsewhere keeps its bytes); a folder is left
# alone and refused.
clear_name() {
  if [ -L "$1" ] || { [ -e "$1" ] && [ ! -f "$1" ] && [ ! -d "$1" ]; }; then
    why='was a link or a special file, not a regular file'
  elif [ -d "$1" ]; then
    printf '%s: %s is a folder; move it away and run the script again\n' "$name" "$2" >&2
    return 1
  elif [ -f "$1" ] && ! name_own_file "$1"; then
    why="was not this user's own file (it has another link or owner, or others may write it)"
  else
    return 0
  fi
  if ! rm -f -- "$1" 2>/dev/null || [ -e "$1" ] || [ -L "$1" ]; then
    printf '%s: %s %s and could not be removed\n' "$name" "$2" "$why" >&2
    return 1
  fi
  printf '%s: %s %s; removed\n' "$name" "$2" "$why"
}

# Opens descriptor 3 on the partial file: the regular file of this user's own
# left by an earlier run, or a new empty one created exclusively. What was
# opened is checked again through the descriptor (the name may have changed
# since it was looked at): anything else is closed, its name removed and a new
# file made, once. Sets part_id.
open_partial() {
  for attempt in 1 2; do
    if [ ! -e "$part" ] && ! (umask 022 && set -C && : >"$part") 2>/dev/null; then
      printf '%s: cannot create the partial file %s\n' "$name" "$part" >&2
      return 1
    fi
    if open_checked 3 "$part" && fd_own_file 3; then
      part_id=$opened_id
      return 0
    fi
    exec 3>&-
    [ "$attempt" = 1 ] || break
    clear_name "$part" "the partial file" || return 1
    # Still a file of this user's own, but not the one that was opened.
    rm -f -- "$part"
  done
  printf '%s: the partial file %s is not a regular file of its own; run the script again\n' \
    "$name" "$part" >&2
  return 1
}

# Starts the partial file afresh, empty.
restart_partial() {
  exec 3>&-
  rm -f -- "$part"
  open_partial
}

# Gives up on a download that brings less than the floor a second over a whole
# period: stops process $1 and ends with 9. Ends with 0 when stopped itself or
# when the script (process $2) has ended. It naps a second at a time, so that
# a stop signal that arrives just before a nap (which the shell then takes up
# only when the nap ends) or the script's end is seen within a second; a nap
# holds no descriptor of the script's.
watch_transfer() {
  period=$(model_stall_seconds)
  least=$((period * model_stall_floor))
  nap=
  trap 'if [ -n "$nap" ]; then kill "$nap" 2>/dev/null || :; fi; exit 0' TERM
  last=$(fd_bytes 3) || exit 0
  ticks=0
  while :; do
    sleep 1 </dev/null >/dev/null 2>&1 3>&- &
    nap=$!
    wait "$nap"
    nap=
    if ! kill -0 "$2" 2>/dev/null; then
      kill "$1" 2>/dev/null || :
      exit 0
    fi
    ticks=$((ticks + 1))
    [ "$ticks" -ge "$period" ] || continue
    ticks=0
    now=$(fd_bytes 3) || exit 0
    if [ $((now - last)) -lt "$least" ]; then
      # The verdict stands from here: the caller stops this watcher as soon as
      # the downloader ends, which may be before this exits.
      trap '' TERM
      kill "$1" 2>/dev/null || :
      exit 9
    fi
    last=$now
  done
}

# Downloads $1 (URL) from byte $2 on and appends at most $3 bytes of it to
# descriptor 3: a server that sends more is cut off there. Sets
# transfer_status (the downloader's) and transfer_stalled (yes or no).
transfer() {
  if [ "$model_fetch_tool" = curl ]; then
    if [ -t 2 ]; then progress=--progress-bar; else progress=-sS; fi
    set -- "$1" "$2" "$3" curl -fL "$progress" --connect-timeout 30 --retry 2 --retry-delay 2 -o -
    [ "$2" -gt 0 ] && set -- "$@" -C "$2"
  else
    if [ -t 2 ]; then progress=--progress=bar:force; else progress=-nv; fi
    set -- "$1" "$2" "$3" wget "$progress" --connect-timeout=30 --tries=3 -O -
    [ "$2" -gt 0 ] && set -- "$@" "--start-pos=$2"
  fi
  url=$1 limit=$3
  shift 3
  set -- "$@" -- "$url"
  # The downloader writes into a pipe that takes the limit and no more; its
  # status and the watcher's come back on descriptor 5.
  transfer_outcome=$(
    {
      {
        "$@" </dev/null 5>&- &
        getter=$!
        watch_transfer "$getter" "$$" </dev/null >/dev/null 2>&1 5>&- &
        watcher=$!
        # Started in the background, both ignore Ctrl-C: it reaches them here.
        trap 'kill "$getter" "$watcher" 2>/dev/null; exit 130' INT TERM HUP
        got_status=0
        wait "$getter" 2>/dev/null || got_status=$?
        kill "$watcher" 2>/dev/null || :
        watch_status=0
        wait "$watcher" || watch_status=$?
        printf '%s %s\n' "$got_status" "$watch_status" >&5
      } | head -c "$limit" >&3 5>&-
    } 5>&1
  )
  set -- $transfer_outcome
  transfer_status=${1:-1}
  transfer_stalled=no
  if [ "$transfer_status" -ne 0 ] && [ "${2:-0}" -eq 9 ]; then transfer_stalled=yes; fi
}

# One file: name size sha256 url folder. Returns non-zero after saying why: 3
# when not a byte arrived (the host is likely out of reach), else 1.
fetch_one() {
  name=$1 size=$2 sum=$3 url=$4 dir=$5
  final="$dir/$name"
  part="$dir/.$name.part"
  clear_name "$final" "the file in place" || return 1
  if [ -f "$final" ]; then
    if open_checked 4 "$final" && fd_own_file 4 && [ "$(fd_bytes 4)" = "$size" ] &&
      [ "$(fd4_sha256)" = "$sum" ]; then
      exec 4<&-
      printf '%s: already in place\n' "$name"
      return 0
    fi
    exec 4<&-
    printf '%s: the file in place is not the expected one; downloading it again\n' "$name"
  fi
  clear_name "$part" "the partial file" || return 1
  open_partial || return 1
  have=$(fd_bytes 3)
  if [ "$have" -gt "$size" ]; then
    restart_partial || return 1
    have=0
  fi
  transfer_status=0
  transfer_stalled=no
  if [ "$have" -lt "$size" ]; then
    if [ "$have" -gt 0 ]; then
      printf '%s: resuming at byte %s of %s from %s\n' "$name" "$have" "$size" "$url"
    else
      printf '%s: downloading %s bytes from %s\n' "$name" "$size" "$url"
    fi
    transfer "$url" "$have" $((size - have + 1))
    if [ "$transfer_status" -ne 0 ] && [ "$transfer_stalled" = no ] && [ "$have" -gt 0 ] &&
      [ "$(fd_bytes 3)" = "$have" ]; then
      # The server would not go on from the partial file: start afresh, once.
      printf '%s: could not resume; downloading it whole\n' "$name"
      restart_partial || return 1
      transfer "$url" 0 $((size + 1))
    fi
  fi
  got=$(fd_bytes 3)
  exec 3>&-
  if [ "$got" -gt "$size" ]; then
    rm -f -- "$part"
    printf '%s: the server sent more than the %s bytes of the file; download stopped, partial file deleted\n' \
      "$name" "$size" >&2
    return 1
  fi
  if [ "$transfer_status" -ne 0 ]; then
    if [ "$transfer_stalled" = yes ]; then
      printf '%s: the download stalled (less than %s bytes a second over %s s); given up\n' \
        "$name" "$model_stall_floor" "$(model_stall_seconds)" >&2
    fi
    if [ "$got" -gt 0 ] && [ "$got" -lt "$size" ]; then
      # Kept: the next run goes on from here.
      printf '%s: download stopped at %s of %s bytes; run the script again to resume\n' \
        "$name" "$got" "$size" >&2
    else
      rm -f -- "$part"
      printf '%s: download failed from %s\n' "$name" "$url" >&2
      return 3
    fi
    return 1
  fi
  if [ "$got" -ne "$size" ]; then
    rm -f -- "$part"
    printf '%s: wrong size: %s bytes, expected %s; partial file deleted\n' "$name" "$got" "$size" >&2
    return 1
  fi
  # From here on the partial file is read, changed and renamed as the one file
  # that was written, or not at all.
  if ! open_checked 4 "$part" || [ "$opened_id" != "$part_id" ] || ! fd_own_file 4; then
    exec 4<&-
    rm -f -- "$part"
    printf '%s: the partial file was replaced or linked elsewhere during the download; deleted\n' \
      "$name" >&2
    return 1
  fi
  actual=$(fd4_sha256)
  if [ "$actual" != "$sum" ]; then
    exec 4<&-
    rm -f -- "$part"
    printf '%s: SHA-256 mismatch: got %s, expected %s; partial file deleted\n' "$name" "$actual" "$sum" >&2
    return 1
  fi
  clear_name "$final" "the file in place" || { exec 4<&-; return 1; }
  if ! chmod 0644 /dev/fd/4 || ! mv -T -f -- "$part" "$final" || [ "$(name_id "$final")" != "$part_id" ]; then
    exec 4<&-
    printf '%s: could not put the verified file in place at %s\n' "$name" "$final" >&2
    return 1
  fi
  exec 4<&-
  printf '%s: verified and in place\n' "$name"
}

# Prints the table to fetch, "name size sha256 url" per line: the pinned one
# given as $1, with every URL pointing at the mirror when one is set, or the
# test manifest's files on the mirror.
model_table() {
  base=${TAVRIN_MODEL_BASE_URL:-}
  # One table line per file: a line break (or any white space or control
  # character) in the address would add lines of its own.
  case "$base" in
    *[[:space:][:cntrl:]]*)
      echo "TAVRIN_MODEL_BASE_URL holds white space or a control character: give the mirror's address alone; nothing was downloaded" >&2
      return 2
      ;;
  esac
  base=${base%/}
  if [ -n "${TAVRIN_MODEL_MANIFEST:-}" ]; then
    if [ -z "$base" ]; then
      echo "TAVRIN_MODEL_MANIFEST needs TAVRIN_MODEL_BASE_URL" >&2
      return 2
    fi
    while read -r name size sum _; do
      [ -n "$name" ] && printf '%s %s %s %s\n' "$name" "$size" "$sum" "$base/$name"
    done <"$TAVRIN_MODEL_MANIFEST"
    return 0
  fi
  printf '%s\n' "$1" | while read -r name size sum url; do
    [ -n "$name" ] || continue
    if [ -n "$base" ]; then url="$base/$name"; fi
    printf '%s %s %s %s\n' "$name" "$size" "$sum" "$url"
  done
}

# Fetches every file of the table on standard input into folder $1. Returns 0
# when all are in place, 1 when any failed (each said why), 2 without a
# downloader.
fetch_models() {
  if command -v curl >/dev/null 2>&1; then
    model_fetch_tool=curl
  elif command -v wget >/dev/null 2>&1; then
    model_fetch_tool=wget
  else
    echo "neither curl nor wget is installed: install one (sudo apt-get install curl) and run this again" >&2
    return 2
  fi
  if ! mkdir -p -- "$1"; then
    printf 'cannot create %s\n' "$1" >&2
    return 1
  fi
  failed=0
  unreachable=
  while read -r name size sum url; do
    case "$name" in
      "") continue ;;
      */* | .*)
        printf '%s: not a plain file name\n' "$name" >&2
        failed=$((failed + 1))
        continue
        ;;
    esac
    case "$size" in
      "" | *[!0-9]*)
        printf '%s: size "%s" is not a number\n' "$name" "$size" >&2
        failed=$((failed + 1))
        continue
        ;;
    esac
    if [ -n "$unreachable" ]; then
      printf '%s: not tried, %s did not answer\n' "$name" "$unreachable" >&2
      failed=$((failed + 1))
      continue
    fi
    one=0
    fetch_one "$name" "$size" "$sum" "$url" "$1" || one=$?
    if [ "$one" -ne 0 ]; then
      failed=$((failed + 1))
      # Offline, every further file would wait out the same time-outs.
      if [ "$one" -eq 3 ]; then
        unreachable=${url#*://}
        unreachable=${unreachable%%/*}
      fi
    fi
  done
  [ "$failed" -eq 0 ]
}
