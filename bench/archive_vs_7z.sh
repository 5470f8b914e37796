#!/usr/bin/env bash
# Packs a generated tree (20,000 files, about 150 MB, mixed sizes and compressibility) into a password-
# protected archive with our writer and with `7z a -tzip -mx=5 -mem=AES256`, alternately, and prints the
# medians and their ratio (goal: at most 0.8); then unpacks our archive with our restore and with `7z x`
# (goal: at most 0.5).
# Usage: bench/archive_vs_7z.sh [files] [runs]   (needs a release build: cmake --build --preset release)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/timing.sh
files=${1:-20000}
runs=${2:-3}
bench=build/release/bench/archive_bench
[ -x "$bench" ] || { echo "build $bench first: cmake --preset release && cmake --build --preset release" >&2; exit 2; }
password=bench-password

work=$(mktemp -d /tmp/ferrywise-archive-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
python3 - "$work/src" "$files" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
random.seed(11)
words = [bytes(random.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(random.randint(2, 9))) for _ in range(400)]
def text(size):
    out = bytearray()
    while len(out) < size:
        out += random.choice(words) + b" "
    return bytes(out[:size])
for i in range(count):
    folder = os.path.join(root, f"Folder{i // 250:03d}")
    os.makedirs(folder, exist_ok=True)
    big = i % 2000 == 0
    size = random.randint(4, 6) << 20 if big else random.choice([0, 200, 1500, 3000, 6000, 9000, 14000])
    data = os.urandom(size) if i % 3 == 0 else text(size)
    with open(os.path.join(folder, f"file{i:05d}.{'bin' if i % 3 == 0 else 'txt'}"), "wb") as f:
        f.write(data)
PY
sync
src_bytes=$(du -sb --apparent-size "$work/src" | cut -f1)

ours_pack() { "$bench" pack "$work/src" "$work/ours.winbak" "$password"; }
sevenz_pack() { (cd "$work/src" && 7z a -tzip -mx=5 -mem=AES256 -p"$password" "$work/7z.zip" . >/dev/null); }
ours_unpack() { "$bench" unpack "$work/ours.winbak" "$work/out" "$password"; }
sevenz_unpack() { 7z x -y -p"$password" -o"$work/out7" "$work/ours.winbak" >/dev/null; }

# Runs 7z and ours alternately, `runs` times each, and prints "<7z median> <ours median>". Each run's output
# (the last argument) is removed and the disk settled outside the timed runs, so that neither tool pays for
# the other's write-back or for deleting a tree.
alternate() {
  local sevenz=$1 ours=$2 sevenz_out=$3 ours_out=$4 sevenz_runs=() ours_runs=()
  for _ in $(seq "$runs"); do
    rm -rf "$sevenz_out"; sync
    sevenz_runs+=("$(run_ns "$sevenz")")
    rm -rf "$ours_out"; sync
    ours_runs+=("$(run_ns "$ours")")
  done
  echo "$(printf '%s\n' "${sevenz_runs[@]}" | median) $(printf '%s\n' "${ours_runs[@]}" | median)"
}
read -r sevenz_pack_time ours_pack_time < <(alternate sevenz_pack ours_pack "$work/7z.zip" "$work/ours.winbak")
read -r sevenz_unpack_time ours_unpack_time < <(alternate sevenz_unpack ours_unpack "$work/out7" "$work/out")
diff -r "$work/src" "$work/out" >/dev/null && same=yes || same=NO

echo "tree: $files files, $src_bytes bytes  runs: $runs (median)"
echo "archive sizes: ours $(stat -c %s "$work/ours.winbak")  7z $(stat -c %s "$work/7z.zip")"
echo "pack:   ours ${ours_pack_time} s  7z ${sevenz_pack_time} s  ratio $(awk -v a="$ours_pack_time" -v b="$sevenz_pack_time" 'BEGIN {printf "%.2f", a / b}')  (goal: <= 0.8)"
echo "unpack: ours ${ours_unpack_time} s  7z ${sevenz_unpack_time} s  ratio $(awk -v a="$ours_unpack_time" -v b="$sevenz_unpack_time" 'BEGIN {printf "%.2f", a / b}')  (goal: <= 0.5)"
echo "restored tree identical to the source: $same"
