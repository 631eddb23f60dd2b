#!/bin/sh
# Downloads the image-and-text model of the photo categories and the visual
# search, SigLIP 2 base (patch 16, 256 px; Apache-2.0) as exported to ONNX by
# onnx-community: the quantized vision and text encoders and tokenizer.json,
# about 413 MB, into the folder the program reads them from,
# <data>/models/siglip2-base-patch16-256 (data: $XDG_DATA_HOME/com.tavrin.app, by
# default ~/.local/share/com.tavrin.app), or into the folder given as the first
# argument (the program then needs PHOTO_ORGANIZER_THEME_MODEL_DIR set to it).
# Each file is checked against its pinned size and SHA-256 before it is put in
# place; a run that stops half-way goes on where it stopped when run again, and
# a run with everything in place does nothing. The next category index run and
# the next visual search use the model; the program need not be restarted.
#
# Usage: sh scripts/download-theme-model.sh [folder]
set -eu
here=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd)
. "$here/lib/model-fetch.sh"

hub=https://huggingface.co/onnx-community/siglip2-base-patch16-256-ONNX/resolve/main
PINNED="vision_model_quantized.onnx 94737653 f2eb8ccfa3dc0b3761d9ea9a39554fe0f2be71b247ad7f68a80720ec88895650 $hub/onnx/vision_model_quantized.onnx
text_model_quantized.onnx 283438275 6f59b39d880c413042314b79302b74d0dd93b273caf8fbfdb1eb2df61a7fefd4 $hub/onnx/text_model_quantized.onnx
tokenizer.json 34363039 cb9140fae3ac5122c972d37adf83e1248471a38147ad76f8215c8872c6fd8322 $hub/tokenizer.json"

if [ $# -gt 0 ]; then
  dest=$1
else
  data=$(model_data_dir) || exit 2
  dest="$data/models/siglip2-base-patch16-256"
fi
table=$(model_table "$PINNED") || exit 2
outcome=0
fetch_models "$dest" <<TABLE || outcome=$?
$table
TABLE
if [ "$outcome" -ne 0 ]; then
  printf 'The visual model is not complete in %s; run this script again to finish.\n' "$dest" >&2
  exit "$outcome"
fi
printf 'The visual model is in place in %s. The next category index run and visual search use it.\n' "$dest"
if [ $# -gt 0 ]; then
  printf 'The program looks there when started with PHOTO_ORGANIZER_THEME_MODEL_DIR=%s\n' "$dest"
fi
