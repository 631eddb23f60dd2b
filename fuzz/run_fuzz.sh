#!/usr/bin/env bash
# Runs a libFuzzer target for a bounded time over the seed files of the
# repository and, when present, the camera corpus beside the checkout. A crash
# fails the run and leaves the input in the artifact folder printed below; keep
# it under tests/fixtures/exif/regressions/ so that every later run replays it.
set -euo pipefail
fuzzer="$1"
source_dir="$2"
seconds="${3:-20}"
seed_dir="${4:-}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/artifacts"

seeds=("$source_dir/tests/fixtures/exif")
corpus="$source_dir/../shared/corpus"
if [ -n "$seed_dir" ]; then
  # A target of its own kind of input: its seed folder, absolute or relative to
  # the checkout.
  case "$seed_dir" in
    /*) seeds=("$seed_dir") ;;
    *) seeds=("$source_dir/$seed_dir") ;;
  esac
elif [ -d "$corpus" ]; then
  seeds+=("$corpus")
else
  seeds=("$source_dir/tests/fixtures/exif")
  corpus="$source_dir/../shared/corpus"
  if [ -d "$corpus" ]; then
    seeds+=("$corpus")
  else
    echo "camera corpus not found beside the checkout; fuzzing the repository's seeds only"
  fi
fi

# An input counts as hung after a minute, far beyond what one takes even on a
# machine at load 50.
"$fuzzer" "$work/corpus" "${seeds[@]}" \
  -max_total_time="$seconds" -max_len=262144 -timeout=60 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" 2>"$work/log" || {
  tail -n 60 "$work/log"
  mkdir -p "$source_dir/build-fuzz-artifacts"
  cp -v "$work/artifacts/"* "$source_dir/build-fuzz-artifacts/" 2>/dev/null || true
  echo "fuzzing found a failure; inputs copied to build-fuzz-artifacts/"
  exit 1
}
grep -E "stat::number_of_executed_units|Done" "$work/log" || true
