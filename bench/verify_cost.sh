#!/usr/bin/env bash
# What reading every copy back costs: the copy benchmark's tree (200,000 small files plus 3 x 64 MB) copied by
# the parallel copier without verification (the system's own copy) and with it (the data through the buffer,
# hashed as it passes, each copy read back before it is put in place), alternately, each run into a fresh
# destination; prints the medians and their ratio (goal: at most 1.15). A third run per round adds the
# operation journal, as a direct move has it.
# Usage: bench/verify_cost.sh [small files] [runs]   (needs a release build: cmake --build --preset release)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/timing.sh
source bench/copy_corpus.sh
files=${1:-200000}
runs=${2:-3}
bench=build/release/bench/copy_bench
[ -x "$bench" ] || { echo "build $bench first: cmake --preset release && cmake --build --preset release" >&2; exit 2; }

work=$(mktemp -d /tmp/ferrywise-verify-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
make_copy_corpus "$work/src" "$files"
sync

n=0
plain_run() { n=$((n + 1)); "$bench" "$work/src" "$work/copy$n"; }
verify_run() { n=$((n + 1)); "$bench" --verify "$work/src" "$work/copy$n" >"$work/verify.out"; }
move_run() { n=$((n + 1)); "$bench" --verify --journal "$work/journal/move.journal" "$work/src" "$work/copy$n"; }
settle() { rm -rf "$work"/copy[0-9]* "$work/journal"; mkdir "$work/journal"; sync; }

settle
plain_runs=() verify_runs=() move_runs=()
for _ in $(seq "$runs"); do
  plain_runs+=("$(run_ns plain_run)"); settle
  verify_runs+=("$(run_ns verify_run)"); settle
  move_runs+=("$(run_ns move_run)"); settle
done
plain_time=$(printf '%s\n' "${plain_runs[@]}" | median)
verify_time=$(printf '%s\n' "${verify_runs[@]}" | median)
move_time=$(printf '%s\n' "${move_runs[@]}" | median)
echo "small files: $files + 3 x 64 MB  runs: $runs (median)"
echo "copier:                    ${plain_time} s"
echo "copier, verified:          ${verify_time} s  (copied bytes, progress calls, verified, resumed: $(cat "$work/verify.out"))"
echo "copier, verified, journal: ${move_time} s"
echo "ratio verified/plain: $(awk -v a="$verify_time" -v b="$plain_time" 'BEGIN {printf "%.3f", a / b}')  (goal: <= 1.15)"
echo "ratio verified with journal/plain: $(awk -v a="$move_time" -v b="$plain_time" 'BEGIN {printf "%.3f", a / b}')"
