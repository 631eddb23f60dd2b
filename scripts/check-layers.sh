#!/usr/bin/env bash
# The layer check: folders under src/ are layers (the order and the rules are in
# scripts/check-layers.py, which reads every source once), and the page's folders
# import each other in no cycle. Arguments go through.
set -euo pipefail
cd "$(dirname "$0")/.."
# Debian's own interpreter (scripts/install-deps.sh), before any wrapper on the PATH.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
exec "$python" scripts/check-layers.py "$@"
