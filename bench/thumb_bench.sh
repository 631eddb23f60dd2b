#!/usr/bin/env bash
# Thumbnail throughput beside vipsthumbnail, on the same generated photos, in one run.
#
#   bench/thumb_bench.sh [build-dir] [count]
#
# Configure with -DTAVRIN_BUILD_BENCH=ON first. The photos (12-24 MP JPEGs, about
# 7 MB each) are generated once into <build-dir>/bench-data/thumbs and kept.
# Both tools get three parallel workers: the thumbnail pool's three threads, and three
# vipsthumbnail processes, each given a third of the files in one invocation (the
# tool's fastest use) and writing the same JPEG settings (quality 82, optimised
# Huffman tables, no metadata).
set -euo pipefail

BUILD=${1:-build}
COUNT=${2:-240}
BIN="$BUILD/bench/thumb_bench"
DATA="$BUILD/bench-data/thumbs"
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT

[ -x "$BIN" ] || { echo "missing $BIN (configure with -DTAVRIN_BUILD_BENCH=ON)" >&2; exit 1; }
command -v vipsthumbnail >/dev/null || { echo "vipsthumbnail not installed" >&2; exit 1; }

echo "generating $COUNT photos in $DATA (kept between runs)"
"$BIN" generate "$DATA" "$COUNT"
mapfile -t FILES < <(find "$DATA" -maxdepth 1 -name 'photo-*.jpg' | sort | head -n "$COUNT")
N=${#FILES[@]}
PER=$(((N + 2) / 3))

now() { date +%s.%N; }
rate() { awk -v n="$1" -v a="$2" -v b="$3" 'BEGIN { printf "%.2f", n / (b - a) }'; }

declare -A OURS VIPS
for round in 1 2; do
    for size in 256 1024; do
        line=$("$BIN" run "$DATA" "$OUT/tavrin" "$size")
        echo "round $round: $line"
        ours=${line##*thumbs_per_s=}

        mkdir -p "$OUT/vips"
        start=$(now)
        printf '%s\n' "${FILES[@]}" |
            xargs -P 3 -n "$PER" vipsthumbnail -s "$size" \
                -o "$OUT/vips/%s-$size.jpg[Q=82,optimize_coding,strip]"
        end=$(now)
        vips=$(rate "$N" "$start" "$end")
        echo "round $round: vipsthumbnail size=$size files=$N thumbs_per_s=$vips"

        OURS[$size]="${OURS[$size]:-} $ours"
        VIPS[$size]="${VIPS[$size]:-} $vips"
    done
done

echo
for size in 256 1024; do
    awk -v size="$size" -v o="${OURS[$size]}" -v v="${VIPS[$size]}" 'BEGIN {
        n = split(o, a, " "); split(v, b, " ");
        for (i = 1; i <= n; i++) { so += a[i]; sv += b[i] }
        printf "size %-4s tavrin %7.2f/s  vipsthumbnail %7.2f/s  ratio %.2fx\n",
               size, so / n, sv / n, so / sv }'
done
