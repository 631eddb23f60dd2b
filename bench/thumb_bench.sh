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

# Wall-clock throughput is what the page sees; CPU time per thumbnail (user + system,
# children included) is steadier when other work shares the machine. Ours includes
# start-up and reading all files once to warm the page cache.
TIMEFORMAT='%R %U %S'
declare -A OURS VIPS OURS_CPU VIPS_CPU
for round in 1 2 3; do
    for size in 256 1024; do
        { time "$BIN" run "$DATA" "$OUT/tavrin" "$size" >"$OUT/line"; } 2>"$OUT/time"
        line=$(cat "$OUT/line")
        read -r _ user sys <"$OUT/time"
        ours=${line##*thumbs_per_s=}
        ours_cpu=$(awk -v u="$user" -v s="$sys" -v n="$N" 'BEGIN { printf "%.1f", 1000 * (u + s) / n }')
        echo "round $round: $line cpu_ms_per_thumb=$ours_cpu"

        mkdir -p "$OUT/vips"
        { time (printf '%s\n' "${FILES[@]}" |
            xargs -P 3 -n "$PER" vipsthumbnail -s "$size" \
                -o "$OUT/vips/%s-$size.jpg[Q=82,optimize_coding,strip]"); } 2>"$OUT/time"
        read -r real user sys <"$OUT/time"
        vips=$(awk -v n="$N" -v r="$real" 'BEGIN { printf "%.2f", n / r }')
        vips_cpu=$(awk -v u="$user" -v s="$sys" -v n="$N" 'BEGIN { printf "%.1f", 1000 * (u + s) / n }')
        echo "round $round: vipsthumbnail size=$size files=$N thumbs_per_s=$vips cpu_ms_per_thumb=$vips_cpu"

        OURS[$size]="${OURS[$size]:-} $ours"
        VIPS[$size]="${VIPS[$size]:-} $vips"
        OURS_CPU[$size]="${OURS_CPU[$size]:-} $ours_cpu"
        VIPS_CPU[$size]="${VIPS_CPU[$size]:-} $vips_cpu"
    done
done

echo
for size in 256 1024; do
    awk -v size="$size" -v o="${OURS[$size]}" -v v="${VIPS[$size]}" \
        -v oc="${OURS_CPU[$size]}" -v vc="${VIPS_CPU[$size]}" 'BEGIN {
        n = split(o, a, " "); split(v, b, " "); split(oc, c, " "); split(vc, d, " ");
        for (i = 1; i <= n; i++) { so += a[i]; sv += b[i]; sc += c[i]; sd += d[i] }
        printf "size %-4s  thumbs/s: tavrin %6.2f  vipsthumbnail %6.2f  ratio %.2fx   " \
               "cpu ms/thumb: tavrin %6.1f  vipsthumbnail %6.1f  ratio %.2fx\n",
               size, so / n, sv / n, so / sv, sc / n, sd / n, sd / sc }'
done
