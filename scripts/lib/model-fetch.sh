# Shared by the model download scripts (POSIX sh, sourced, not run).
#
# Each file of a table of "name size sha256 url" lines is downloaded with curl
# or wget into a hidden partial file beside its place (".<name>.part"), resumed
# from there when an earlier run stopped half-way, checked for its size and
# SHA-256, and only then renamed onto its name: the program never sees half a
# model. A file already in place with the right digest is left alone.
#
# TAVRIN_MODEL_BASE_URL: fetch every file from "$TAVRIN_MODEL_BASE_URL/<name>"
# instead (a mirror); the pinned sizes and digests still apply.
# TAVRIN_MODEL_MANIFEST: a file of "name size sha256" lines that replaces the
# pinned table (tests only; needs TAVRIN_MODEL_BASE_URL).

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

file_bytes() {
  if [ -f "$1" ]; then wc -c <"$1" | { read -r n && echo "$n"; }; else echo 0; fi
}

file_sha256() {
  sha256sum "$1" | { read -r sum _ && echo "$sum"; }
}

# Downloads $1 (URL) onto $2 (file), continuing what $2 already holds.
download_into() {
  if [ "$model_fetch_tool" = curl ]; then
    if [ -t 2 ]; then progress=--progress-bar; else progress=-sS; fi
    curl -fL $progress --connect-timeout 30 --retry 2 --retry-delay 2 -C - -o "$2" "$1" </dev/null
  else
    if [ -t 2 ]; then progress=--progress=bar:force; else progress=-nv; fi
    wget $progress --connect-timeout=30 --tries=3 -c -O "$2" "$1" </dev/null
  fi
}

# One file: name size sha256 url folder. Returns non-zero after saying why: 3
# when not a byte arrived (the host is likely out of reach), else 1.
fetch_one() {
  name=$1 size=$2 sum=$3 url=$4 dir=$5
  final="$dir/$name"
  part="$dir/.$name.part"
  if [ -f "$final" ]; then
    if [ "$(file_bytes "$final")" = "$size" ] && [ "$(file_sha256 "$final")" = "$sum" ]; then
      echo "$name: already in place"
      return 0
    fi
    echo "$name: the file in place is not the expected one; downloading it again"
  fi
  have=$(file_bytes "$part")
  if [ "$have" -gt "$size" ]; then
    rm -f "$part"
    have=0
  fi
  status=0
  if [ "$have" -lt "$size" ]; then
    if [ "$have" -gt 0 ]; then
      echo "$name: resuming at byte $have of $size from $url"
    else
      echo "$name: downloading $size bytes from $url"
    fi
    download_into "$url" "$part" || status=$?
    if [ "$status" -ne 0 ] && [ "$have" -gt 0 ] && [ "$(file_bytes "$part")" = "$have" ]; then
      # The server would not go on from the partial file: start afresh, once.
      echo "$name: could not resume; downloading it whole"
      rm -f "$part"
      status=0
      download_into "$url" "$part" || status=$?
    fi
  fi
  got=$(file_bytes "$part")
  if [ "$status" -ne 0 ]; then
    if [ "$got" -gt 0 ] && [ "$got" -lt "$size" ]; then
      # Kept: the next run goes on from here.
      echo "$name: download stopped at $got of $size bytes; run the script again to resume" >&2
    else
      rm -f "$part"
      echo "$name: download failed from $url" >&2
      return 3
    fi
    return 1
  fi
  if [ "$got" -ne "$size" ]; then
    rm -f "$part"
    echo "$name: wrong size: $got bytes, expected $size; partial file deleted" >&2
    return 1
  fi
  actual=$(file_sha256 "$part")
  if [ "$actual" != "$sum" ]; then
    rm -f "$part"
    echo "$name: SHA-256 mismatch: got $actual, expected $sum; partial file deleted" >&2
    return 1
  fi
  chmod 0644 "$part"
  mv -f "$part" "$final"
  echo "$name: verified and in place"
}

# Prints the table to fetch, "name size sha256 url" per line: the pinned one
# given as $1, with every URL pointing at the mirror when one is set, or the
# test manifest's files on the mirror.
model_table() {
  base=${TAVRIN_MODEL_BASE_URL:-}
  base=${base%/}
  if [ -n "${TAVRIN_MODEL_MANIFEST:-}" ]; then
    if [ -z "$base" ]; then
      echo "TAVRIN_MODEL_MANIFEST needs TAVRIN_MODEL_BASE_URL" >&2
      return 2
    fi
    while read -r name size sum _; do
      [ -n "$name" ] && echo "$name $size $sum $base/$name"
    done <"$TAVRIN_MODEL_MANIFEST"
    return 0
  fi
  printf '%s\n' "$1" | while read -r name size sum url; do
    [ -n "$name" ] || continue
    if [ -n "$base" ]; then url="$base/$name"; fi
    echo "$name $size $sum $url"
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
  if ! mkdir -p "$1"; then
    echo "cannot create $1" >&2
    return 1
  fi
  failed=0
  unreachable=
  while read -r name size sum url; do
    case "$name" in
      "") continue ;;
      */* | .*)
        echo "$name: not a plain file name" >&2
        failed=$((failed + 1))
        continue
        ;;
    esac
    case "$size" in
      "" | *[!0-9]*)
        echo "$name: size \"$size\" is not a number" >&2
        failed=$((failed + 1))
        continue
        ;;
    esac
    if [ -n "$unreachable" ]; then
      echo "$name: not tried, $unreachable did not answer" >&2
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
