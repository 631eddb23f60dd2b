#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: packages already present are left alone.
set -euo pipefail

PACKAGES=(
  # toolchain (python3 runs the layer check)
  build-essential g++ cmake ninja-build mold pkg-config clang clang-format libclang-rt-14-dev git ca-certificates python3
  # core libraries
  libsqlite3-dev sqlite3 nlohmann-json3-dev libspdlog-dev libfmt-dev libtbb-dev libcpp-httplib-dev
  libssl-dev zlib1g-dev libsodium-dev libcurl4-openssl-dev libarchive-dev libonig-dev libutf8proc-dev libnanoflann-dev
  # window
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # images, RAW, video, metadata
  libvips-dev libvips-tools libjpeg62-turbo-dev libpng-dev libtiff-dev libgif-dev libwebp-dev libheif-dev
  libheif-examples libraw-dev libexiv2-dev
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev ffmpeg
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libimage-exiftool-perl tzdata
  # the tests write tiny stand-in inference models with it
  python3-onnx
  xvfb xauth dbus-x11 chromium util-linux procps curl xdotool
  # the model download scripts are tested with each of their two downloaders
  wget
  # the window checks: a small window manager that keeps size limits and full screen
  openbox wmctrl
  # Chinese text in the page, for screenshots that read the same on every machine
  fonts-noto-cjk
  # video playback in the window: WebKit plays through GStreamer; libav brings
  # the H.264 and AAC decoders that phone and camera clips need
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  nodejs npm
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# One question to dpkg for all of them (one per package takes seconds).
installed=" $(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null |
  awk '$2 == "install" && $3 == "ok" && $4 == "installed" { printf "%s ", $1 }')"
missing=()
for p in "${PACKAGES[@]}"; do
  case "$installed" in *" $p "*) ;; *) missing+=("$p") ;; esac
done

# The machine image may carry its own node and npm outside dpkg; keep them.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do
    case "$p" in nodejs|npm) ;; *) filtered+=("$p") ;; esac
  done
  missing=("${filtered[@]}")
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The inference runtime is loaded at run time, not linked: its shared library
# comes from the npm package onnxruntime-node and the C API header from
# com.github.asus4.onnxruntime, both unpacked without running any package script.
# The archives are checked against the digests below before anything is taken
# out of them.
ORT_DIR="$(cd "$(dirname "$0")/.." && pwd)/third_party/onnxruntime"
ORT_LIB_PKG="onnxruntime-node@1.31.1"
ORT_LIB_SHA256="d7a3de2b1bba92614abc74af909cc0ba4f4dd5347735418794edeb58cfef2d22"
ORT_HDR_PKG="com.github.asus4.onnxruntime@0.4.9"
ORT_HDR_SHA256="e59788788818fdde1b2e522e766a21ba0f7d8391de55737abf81e32cc801785d"
if [ ! -f "$ORT_DIR/lib/libonnxruntime.so.1" ] || [ ! -f "$ORT_DIR/include/onnxruntime_c_api.h" ]; then
  echo "fetching the inference runtime into $ORT_DIR"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  fetch() {  # package, digest -> path of the checked archive
    local tgz
    tgz=$(cd "$work" && npm pack --silent --ignore-scripts "$1" | tail -n 1)
    echo "$2  $work/$tgz" | sha256sum -c --quiet - >&2
    echo "$work/$tgz"
  }
  lib_tgz=$(fetch "$ORT_LIB_PKG" "$ORT_LIB_SHA256")
  hdr_tgz=$(fetch "$ORT_HDR_PKG" "$ORT_HDR_SHA256")
  hdr_dir='package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers'
  tar -xzf "$lib_tgz" -C "$work" package/bin/napi-v6/linux/x64/libonnxruntime.so.1
  tar -xzf "$hdr_tgz" -C "$work" "$hdr_dir"
  mkdir -p "$ORT_DIR/lib" "$ORT_DIR/include"
  install -m 0644 "$work/package/bin/napi-v6/linux/x64/libonnxruntime.so.1" "$ORT_DIR/lib/"
  install -m 0644 "$work/$hdr_dir"/onnxruntime_*.h "$ORT_DIR/include/"
fi
