#!/usr/bin/env bash
# Times building the tree of a generated folder of 200,000 files against `du -sb` of the same folder, in the
# same run, and prints the ratio (goal: at most 1.5).
# Usage: bench/tree_vs_du.sh [files] [runs]   (needs a release build: cmake --build --preset release)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/timing.sh
files=${1:-200000}
runs=${2:-9}
bench=build/release/bench/tree_bench
[ -x "$bench" ] || { echo "build $bench first: cmake --preset release && cmake --build --preset release" >&2; exit 2; }

work=$(mktemp -d /tmp/ferrywise-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
python3 - "$work" "$files" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
random.seed(7)
# A profile-like shape: 20 top folders, 10 subfolders each, a few deeper levels, names with spaces and Cyrillic.
made = 0
top = 0
while made < count:
    for sub in range(10):
        folder = os.path.join(root, f"Папка {top:02d}", f"sub {sub}", "deeper", "deepest")
        os.makedirs(folder, exist_ok=True)
        for i in range(min(1000, count - made)):
            with open(os.path.join(folder, f"file_{i:04d}.dat"), "wb") as f:
                f.truncate(random.randint(0, 65536))
            made += 1
        if made >= count:
            break
    top += 1
PY

du_bytes=$(du -sb "$work" | cut -f1)
tree_bytes=$("$bench" "$work" | cut -d' ' -f1)
read -r du_time tree_time < <(time_against_du "$work" "$runs" "$bench" "$work")
ratio=$(awk -v a="$tree_time" -v b="$du_time" 'BEGIN {printf "%.2f", a / b}')
echo "files: $files  runs: $runs (median)"
echo "du -sb:        ${du_time} s  (${du_bytes} bytes, folders included)"
echo "tree build:    ${tree_time} s  (${tree_bytes} bytes in files)"
echo "ratio tree/du: ${ratio}  (goal: <= 1.5)"
