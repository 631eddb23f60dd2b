#!/usr/bin/env bash
# Folders under src/ are layers: a file includes headers of its own folder and of
# the folders below it, never of one above. The order, lowest first, is written
# here once; a folder that is not in it is refused until it is placed.
set -euo pipefail
cd "$(dirname "$0")/.."

ORDER=(lib domain fsops index diagnostics shell media geocode scan organize trash folders
       dedupe faces themes update report commands app)

declare -A rank
for i in "${!ORDER[@]}"; do rank[${ORDER[$i]}]=$i; done

status=0
for dir in src/*/; do
  folder=$(basename "$dir")
  if [ -z "${rank[$folder]+x}" ]; then
    echo "src/$folder/ has no place in the layer order of scripts/check-layers.sh"
    status=1
    continue
  fi
  while IFS=: read -r file line text; do
    target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^/"]+)\/.*/\1/' <<<"$text")
    [ "$target" = "$text" ] && continue
    if [ -z "${rank[$target]+x}" ]; then
      echo "$file:$line includes \"$target/...\", which is no layer"
      status=1
    elif [ "${rank[$target]}" -gt "${rank[$folder]}" ]; then
      echo "$file:$line: $folder/ includes $target/, a higher layer"
      status=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$dir" || true)
done
[ $status -eq 0 ] && echo "layers: every include points down"
exit $status
