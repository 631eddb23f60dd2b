#!/usr/bin/env bash
# Installs what is missing, builds, fetches the models when they are missing,
# and starts the application.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target tavrin

# Faces and persons, the photo categories and the visual search need models that
# are downloaded, not built. Fetching them never stops the start: offline (or
# after Ctrl-C, which skips the download and keeps what arrived for next time)
# the program starts without them and this says how to fetch them later.
data_dir() {
  case "${XDG_DATA_HOME:-}" in
    /*) echo "$XDG_DATA_HOME/com.tavrin.app" ;;
    *) echo "$HOME/.local/share/com.tavrin.app" ;;
  esac
}
any_file() {  # folder, names...: true when one of the names is a file there
  local dir="$1" name
  shift
  for name in "$@"; do [ -f "$dir/$name" ] && return 0; done
  return 1
}
theme_model_complete() {
  any_file "$1" vision_model_quantized.onnx vision_model.onnx &&
    any_file "$1" text_model_quantized.onnx text_model.onnx && [ -f "$1/tokenizer.json" ]
}
fetch_if_missing() {  # script, what it brings
  echo "== $2: downloading the models (Ctrl-C skips this)"
  local outcome=0
  trap 'echo "(skipped)"' INT
  sh "scripts/$1" || outcome=$?
  trap - INT
  if [ "$outcome" -ne 0 ]; then
    echo "warning: the models for $2 are not installed; the program starts without them." >&2
    echo "warning: to fetch them later, run: sh scripts/$1" >&2
  fi
}
models="$(data_dir)/models"
if ! { [ -f "$models/face/face_detection_yunet_2023mar.onnx" ] &&
  [ -f "$models/face/face_recognition_sface_2021dec_int8.onnx" ]; }; then
  fetch_if_missing download-face-models.sh "faces and persons"
fi
if ! { [ -n "${PHOTO_ORGANIZER_THEME_MODEL_DIR:-}" ] && theme_model_complete "$PHOTO_ORGANIZER_THEME_MODEL_DIR"; } &&
  ! theme_model_complete "$models/siglip2-base-patch16-256"; then
  fetch_if_missing download-theme-model.sh "photo categories and visual search"
fi

exec ./build/tavrin "$@"
