#!/usr/bin/env bash
# Copies a generated tree (200,000 small files in nested folders plus a few files of 64 MB) with the parallel
# copier, with `cp -a` followed by `sync`, and with plain `cp -a`, alternately, each run into a fresh
# destination, and prints the medians and their ratios. The copier reports success only once every file's
# data is on the disk, so its fair peer is `cp -a` + `sync` (goal: at most 1.0); the ratio to plain `cp -a`
# and a run of the copier without any flush show what durability costs.
# Usage: bench/copy_vs_cp.sh [small files] [runs]   (needs a release build: cmake --build --preset release)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/timing.sh
source bench/copy_corpus.sh
files=${1:-200000}
runs=${2:-3}
bench=build/release/bench/copy_bench
[ -x "$bench" ] || { echo "build $bench first: cmake --preset release && cmake --build --preset release" >&2; exit 2; }

work=$(mktemp -d /tmp/ferrywise-copy-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
make_copy_corpus "$work/src" "$files"
sync
src_bytes=$(du -sb --apparent-size "$work/src" | cut -f1)

n=0
copier_run() { n=$((n + 1)); "$bench" "$work/src" "$work/copier$n" >"$work/copier.out"; }
unflushed_run() { n=$((n + 1)); "$bench" --no-flush "$work/src" "$work/copier$n" >/dev/null; }
cp_run() { n=$((n + 1)); cp -a "$work/src" "$work/cp$n"; }
cp_sync_run() { n=$((n + 1)); cp -a "$work/src" "$work/cp$n"; sync; }
# Destinations are removed outside the timed runs, and the disk is settled before each one, so that one
# tool's write-back does not land on the other's time.
settle() { rm -rf "$work"/copier[0-9]* "$work"/cp[0-9]*; sync; }

settle
copier_runs=() cp_runs=() cp_sync_runs=() unflushed_runs=()
for _ in $(seq "$runs"); do
  cp_runs+=("$(run_ns cp_run)"); settle
  cp_sync_runs+=("$(run_ns cp_sync_run)"); settle
  copier_runs+=("$(run_ns copier_run)"); settle
  unflushed_runs+=("$(run_ns unflushed_run)"); settle
done
cp_time=$(printf '%s\n' "${cp_runs[@]}" | median)
cp_sync_time=$(printf '%s\n' "${cp_sync_runs[@]}" | median)
copier_time=$(printf '%s\n' "${copier_runs[@]}" | median)
unflushed_time=$(printf '%s\n' "${unflushed_runs[@]}" | median)
out=$(cat "$work/copier.out")
ratio=$(awk -v a="$copier_time" -v b="$cp_time" 'BEGIN {printf "%.2f", a / b}')
sync_ratio=$(awk -v a="$copier_time" -v b="$cp_sync_time" 'BEGIN {printf "%.2f", a / b}')
unflushed_ratio=$(awk -v a="$unflushed_time" -v b="$cp_time" 'BEGIN {printf "%.2f", a / b}')
echo "small files: $files + 3 x 64 MB  ($src_bytes bytes)  runs: $runs (median)"
echo "cp -a:         ${cp_time} s"
echo "cp -a + sync:  ${cp_sync_time} s"
echo "copier:        ${copier_time} s  (copied bytes, progress calls, verified, resumed: $out)"
echo "copier, no flush: ${unflushed_time} s"
echo "ratio copier/(cp -a + sync): ${sync_ratio}  (goal: <= 1.0)"
echo "ratio copier/cp -a: ${ratio}"
echo "ratio copier without flushes/cp -a: ${unflushed_ratio}"
