#!/usr/bin/env bash
# Packs the copy benchmark's tree (200,000 small files in nested folders plus three files of 64 MB, the same
# generator and seed as copy_vs_cp.sh) into a password-protected archive with the read-back check on and
# off, alternately, and prints the medians and their ratio (goal: the check adds at most 15 %).
# Usage: bench/archive_verify.sh [small files] [runs] [password]   (needs a release build)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/timing.sh
files=${1:-200000}
runs=${2:-3}
password=${3-bench-password}
bench=build/release/bench/archive_bench
[ -x "$bench" ] || { echo "build $bench first: cmake --preset release && cmake --build --preset release" >&2; exit 2; }

work=$(mktemp -d /tmp/ferrywise-verify-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
python3 - "$work/src" "$files" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
random.seed(7)
made = 0
while made < count:
    folder = os.path.join(root, f"Group{made // 20000:02d}", f"Folder{made // 200:04d}")
    os.makedirs(folder, exist_ok=True)
    for i in range(min(200, count - made)):
        with open(os.path.join(folder, f"file{made:06d}.dat"), "wb") as f:
            f.write(os.urandom(random.choice([0, 100, 1000, 2000, 4000, 8000, 16000])))
        made += 1
big = os.path.join(root, "Videos")
os.makedirs(big, exist_ok=True)
for i in range(3):
    with open(os.path.join(big, f"movie{i}.bin"), "wb") as f:
        for _ in range(64):
            f.write(os.urandom(1 << 20))
PY
sync
src_bytes=$(du -sb --apparent-size "$work/src" | cut -f1)

checked_pack() { "$bench" pack "$work/src" "$work/checked.winbak" "$password"; }
unchecked_pack() { "$bench" pack --no-verify "$work/src" "$work/unchecked.winbak" "$password"; }

# The archives are removed and the disk settled outside the timed runs, so that neither pays for the
# other's write-back.
checked_runs=() unchecked_runs=()
for _ in $(seq "$runs"); do
  rm -f "$work/unchecked.winbak"; sync
  unchecked_runs+=("$(run_ns unchecked_pack)")
  rm -f "$work/checked.winbak"; sync
  checked_runs+=("$(run_ns checked_pack)")
done
unchecked_time=$(printf '%s\n' "${unchecked_runs[@]}" | median)
checked_time=$(printf '%s\n' "${checked_runs[@]}" | median)
echo "tree: $files files + 3 x 64 MB, $src_bytes bytes  password: ${password:+yes}${password:-no}  runs: $runs (median)"
echo "pack without the check: ${unchecked_time} s"
echo "pack with the check:    ${checked_time} s"
echo "ratio checked/unchecked: $(awk -v a="$checked_time" -v b="$unchecked_time" 'BEGIN {printf "%.3f", a / b}')  (goal: <= 1.15)"
