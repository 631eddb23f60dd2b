#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: packages already present are left alone.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential g++ cmake ninja-build mold pkg-config clang clang-format libclang-rt-14-dev git ca-certificates
  # core libraries
  libsqlite3-dev sqlite3 nlohmann-json3-dev libspdlog-dev libfmt-dev libtbb-dev libcpp-httplib-dev
  libssl-dev zlib1g-dev libsodium-dev libcurl4-openssl-dev libarchive-dev libonig-dev libnanoflann-dev
  # window
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # images, RAW, video, metadata
  libvips-dev libvips-tools libjpeg62-turbo-dev libpng-dev libtiff-dev libgif-dev libwebp-dev libheif-dev
  libheif-examples libraw-dev libexiv2-dev
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev ffmpeg
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libimage-exiftool-perl tzdata
  xvfb xauth dbus-x11 chromium util-linux procps curl
  # Chinese text in the page, for screenshots that read the same on every machine
  fonts-noto-cjk
  # video playback in the window: WebKit plays through GStreamer; libav brings
  # the H.264 and AAC decoders that phone and camera clips need
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  nodejs npm
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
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
