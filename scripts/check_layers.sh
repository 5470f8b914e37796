#!/usr/bin/env bash
# Checks that includes between the folders of src/ only go down the house: a folder may include itself and
# the folders listed before it, never one listed after it, so no two folders lean on each other.
# Usage: scripts/check_layers.sh [source root]   (exit 1 and one line per offending include)
set -euo pipefail
root=${1:-"$(dirname "$0")/../src"}
layers=(base regtext platform http migrator registry scanner backup nettransfer app shell)

declare -A rank
for i in "${!layers[@]}"; do rank[${layers[$i]}]=$i; done
include='#[[:space:]]*include[[:space:]]+"([a-z_]+)/'

status=0
for folder in "$root"/*/; do
  name=$(basename "$folder")
  own=${rank[$name]:--1}
  if [ "$own" -lt 0 ]; then
    echo "src/$name/ is in no layer: add it to scripts/check_layers.sh"
    status=1
    continue
  fi
  while IFS=: read -r file line text; do
    [[ $text =~ $include ]] || continue
    included=${BASH_REMATCH[1]}
    other=${rank[$included]:--1}
    if [ "$other" -gt "$own" ]; then
      echo "${file#"$root"/}:$line: $name/ includes $included/, which stands above it"
      status=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[a-z_]+/' "$folder" || true)
done
exit $status
