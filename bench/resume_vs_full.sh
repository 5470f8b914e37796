#!/usr/bin/env bash
# What resuming a cut-short move saves: 200,000 small files moved by the copier as a direct move does it
# (verified, with its operation journal), once uninterrupted, and once killed with SIGKILL when about half the
# files are in place (the journal's lines count them) and then run again. Prints the medians of the full run
# and of the run after the kill, their ratio (goal: at most 0.55), and checks that the resumed tree is byte
# for byte the uninterrupted one, with nothing left beside the files.
# Usage: bench/resume_vs_full.sh [small files] [runs]   (needs a release build: cmake --build --preset release)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/timing.sh
source bench/copy_corpus.sh
files=${1:-200000}
runs=${2:-3}
bench=build/release/bench/copy_bench
[ -x "$bench" ] || { echo "build $bench first: cmake --preset release && cmake --build --preset release" >&2; exit 2; }

work=$(mktemp -d /tmp/ferrywise-resume-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
make_copy_corpus "$work/src" "$files" 0
sync

move() { "$bench" --verify --journal "$work/journal/move.journal" "$work/src" "$1"; }
full_run() { move "$work/full"; }
resume_run() { move "$work/cut" >"$work/resume.out"; }
# Starts the move and kills it once half the files are recorded as in place (the journal's first line is its
# head); prints how many were.
cut_run() {
  # The copier itself in the background, not a subshell around it: the kill must reach the process that copies.
  "$bench" --verify --journal "$work/journal/move.journal" "$work/src" "$work/cut" >/dev/null 2>&1 &
  local pid=$! lines=0
  while kill -0 "$pid" 2>/dev/null; do
    lines=$( (wc -l <"$work/journal/move.journal") 2>/dev/null || echo 0)
    if [ "$lines" -gt $((files / 2)) ]; then
      kill -KILL "$pid"
      break
    fi
    sleep 0.02
  done
  wait "$pid" 2>/dev/null || true
  echo $((lines - 1))
}
settle() { rm -rf "$work/full" "$work/cut" "$work/journal"; mkdir "$work/journal"; sync; }

settle
full_runs=() resume_runs=() cut_at=()
for round in $(seq "$runs"); do
  full_runs+=("$(run_ns full_run)")
  mv "$work/full" "$work/reference"
  rm -rf "$work/journal"; mkdir "$work/journal"; sync
  cut_at+=("$(cut_run)")
  sync
  resume_runs+=("$(run_ns resume_run)")
  if ! diff -r "$work/reference" "$work/cut" >/dev/null; then
    echo "round $round: the resumed tree differs from the uninterrupted one" >&2
    exit 1
  fi
  [ ! -e "$work/journal/move.journal" ] || { echo "round $round: the journal outlived a complete move" >&2; exit 1; }
  rm -rf "$work/reference"
  settle
done
full_time=$(printf '%s\n' "${full_runs[@]}" | median)
resume_time=$(printf '%s\n' "${resume_runs[@]}" | median)
echo "small files: $files  runs: $runs (median)"
echo "files in place when killed: ${cut_at[*]}"
echo "full move:             ${full_time} s"
echo "move after the kill:   ${resume_time} s  (copied bytes, progress calls, verified, resumed: $(cat "$work/resume.out"))"
echo "ratio after the kill/full: $(awk -v a="$resume_time" -v b="$full_time" 'BEGIN {printf "%.3f", a / b}')  (goal: <= 0.55)"
echo "resumed tree: byte for byte the uninterrupted one"
