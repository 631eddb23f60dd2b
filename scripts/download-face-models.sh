#!/bin/sh
# Downloads the face detector (YuNet) and the face recogniser (SFace, int8) of
# OpenCV's model zoo (MIT licence) into the folder the program reads them from,
# <data>/models/face (data: $XDG_DATA_HOME/com.tavrin.app, by default
# ~/.local/share/com.tavrin.app), or into the folder given as the first argument
# (such as <prefix>/share/tavrin/models/face of an installed program, the other
# place the program looks in).
# Each file is checked against its pinned size and SHA-256 before it is put in
# place; a run that stops half-way goes on where it stopped when run again, and
# a run with everything in place does nothing. The next face index run uses the
# models; the program need not be restarted.
#
# Usage: sh scripts/download-face-models.sh [folder]
set -eu
here=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd)
. "$here/lib/model-fetch.sh"

# The files are Git LFS objects: the repository's media host serves their contents.
zoo=https://media.githubusercontent.com/media/opencv/opencv_zoo/main/models
PINNED="face_detection_yunet_2023mar.onnx 232589 8f2383e4dd3cfbb4553ea8718107fc0423210dc964f9f4280604804ed2552fa4 $zoo/face_detection_yunet/face_detection_yunet_2023mar.onnx
face_recognition_sface_2021dec_int8.onnx 9896933 2b0e941e6f16cc048c20aee0c8e31f569118f65d702914540f7bfdc14048d78a $zoo/face_recognition_sface/face_recognition_sface_2021dec_int8.onnx"

if [ $# -gt 0 ]; then
  dest=$1
else
  data=$(model_data_dir) || exit 2
  dest="$data/models/face"
fi
table=$(model_table "$PINNED") || exit 2
outcome=0
fetch_models "$dest" <<TABLE || outcome=$?
$table
TABLE
if [ "$outcome" -ne 0 ]; then
  printf 'The face models are not complete in %s; run this script again to finish.\n' "$dest" >&2
  exit "$outcome"
fi
printf 'The face models are in place in %s. The next face index run uses them.\n' "$dest"
