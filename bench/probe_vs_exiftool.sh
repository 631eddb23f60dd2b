#!/usr/bin/env bash
# Probe speed against exiftool on the same JPEGs, in the same run, one thread each.
#
#   bash bench/probe_vs_exiftool.sh [COUNT] [WIDTHxHEIGHT]
#
# Generates COUNT (default 3000) camera-like JPEGs: one made by vips with EXIF
# written by exiftool, copied, then varied (model, dates, GPS) in ten groups by
# ten exiftool calls. Then runs probe_bench and `exiftool -fast2 -json` over them.
set -euo pipefail
cd "$(dirname "$0")/.."
count="${1:-3000}"
size="${2:-1024x768}"
w="${size%x*}"
h="${size#*x}"

build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIN_BUILD_BENCH=ON -DTAVRIN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j 3 --target probe_bench >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/photos"

# One photo: noise so that the scan data has a realistic size.
vips gaussnoise "$work/noise.v" "$w" "$h" --sigma 20 --mean 128
vips colourspace "$work/noise.v" "$work/rgb.v" srgb
vips jpegsave "$work/rgb.v" "$work/base.jpg" --Q 88
exiftool -q -overwrite_original \
  -Make=Canon -Model="Canon EOS 5D Mark IV" -Orientation#=1 -Software="Firmware 1.4.0" \
  -Artist="Bench" -Copyright="none" -LensMake=Canon -LensModel="EF24-105mm f/4L IS USM" \
  -FNumber=5.6 -ExposureTime=1/250 -ISO=400 -FocalLength=50 -FocalLengthIn35mmFormat=50 \
  -ExposureCompensation=-0.3 -ExposureProgram#=2 -MeteringMode#=5 -WhiteBalance#=0 -Flash#=16 \
  -ColorSpace#=1 -SerialNumber=012345678901 -ExifImageWidth="$w" -ExifImageHeight="$h" \
  -DateTimeOriginal="2021:06:01 12:00:00" -CreateDate="2021:06:01 12:00:00" \
  -OffsetTimeOriginal="+02:00" -GPSLatitude=48.8584 -GPSLatitudeRef=N -GPSLongitude=2.2945 \
  -GPSLongitudeRef=E "$work/base.jpg"

groups=10
per=$(( (count + groups - 1) / groups ))
n=0
for g in $(seq 0 $((groups - 1))); do
  mkdir -p "$work/photos/g$g"
  for i in $(seq 1 "$per"); do
    [ "$n" -ge "$count" ] && break
    cp "$work/base.jpg" "$work/photos/g$g/IMG_$(printf %05d "$n").JPG"
    n=$((n + 1))
  done
  # One exiftool call per group varies that group's tags.
  exiftool -q -overwrite_original -Model="Body $g" -DateTimeOriginal="2021:06:$(printf %02d $((g + 1))) 1$g:00:00" \
    -GPSLatitude="4$g.5" -Orientation#=$(( (g % 8) + 1 )) "$work/photos/g$g" >/dev/null
done
total=$(find "$work/photos" -type f | wc -l)
du -sh "$work/photos" | awk -v t="$total" '{print "files: " t ", " $1}'

# Warm the page cache for both tools.
cat "$work"/photos/*/* >/dev/null

probe_line="$("$build/bench/probe_bench" "$work/photos" 3)"
echo "$probe_line"
probe_rate="$(echo "$probe_line" | sed -E 's/.*: ([0-9]+) files\/s.*/\1/')"

start=$(date +%s%N)
exiftool -q -q -fast2 -json -r "$work/photos" >"$work/exiftool.json"
end=$(date +%s%N)
awk -v t="$total" -v ns="$((end - start))" -v p="$probe_rate" 'BEGIN {
  s = ns / 1e9; r = t / s
  printf "exiftool -fast2 -json: %d files in %.3f s: %.0f files/s\n", t, s, r
  printf "ratio: %.1fx (goal: at least 20x)\n", p / r
}'
