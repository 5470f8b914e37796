#!/usr/bin/env bash
# Receives generated trees from a sender on loopback, each side in its own process, and compares:
#   large files (3 x 256 MB): the receive's throughput against a bare TLS connection of the same library
#     measured in the same run (goal: at least 0.8 of it);
#   small files (20,000 of 1-64 KiB): files per second, and the receive's time against a direct move of the
#     same tree on this PC (goal: at most 3 times).
# Medians of `runs` runs each, interleaved. Usage: bench/lan_vs_tls.sh [small files] [runs] [large MB]
# (needs a release build: cmake --preset release && cmake --build --preset release)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/timing.sh
files=${1:-20000}
runs=${2:-3}
large_mb=${3:-256}
bench=$PWD/build/release/bench/lan_bench
[ -x "$bench" ] || { echo "build $bench first: cmake --preset release && cmake --build --preset release" >&2; exit 2; }

work=$(mktemp -d /tmp/ferrywise-lan-bench-XXXXXX)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

python3 - "$work" "$files" "$large_mb" <<'PY'
import os, random, sys
work, count, large_mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
random.seed(11)
for name in ("large", "small"):
    os.makedirs(os.path.join(work, name, "Users", "Ivan", "Data"), exist_ok=True)
    os.makedirs(os.path.join(work, name, "Temp"), exist_ok=True)
big = os.path.join(work, "large", "Users", "Ivan", "Data")
block = os.urandom(1 << 20)
for i in range(3):
    with open(os.path.join(big, f"movie{i}.bin"), "wb") as f:
        for _ in range(large_mb):
            f.write(block)
small = os.path.join(work, "small", "Users", "Ivan", "Data")
for i in range(count):
    folder = os.path.join(small, f"Folder{i // 200:03d}")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"file{i:05d}.dat"), "wb") as f:
        f.write(os.urandom(random.randint(1, 64) * 1024))
PY
sync
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# A fresh receiving profile for each run.
target() {
  local dir=$work/target
  rm -rf "$dir"
  mkdir -p "$dir/Users/Bob" "$dir/Temp"
  echo "$dir"
}
as_profile() { # <drive C folder> <user> <command...>
  local c=$1 user=$2
  shift 2
  FERRYWISE_DRIVES="C=$c;D=$work" USERPROFILE="C:\\Users\\$user" TEMP='C:\Temp' "$@"
}
start_sender() { # <tree>
  exec {to_server}> >(as_profile "$work/$1" Ivan "$bench" serve "$port" Data >"$work/pin")
  server_pid=$!
  for _ in $(seq 100); do [ -s "$work/pin" ] && break; sleep 0.1; done
  pin=$(cat "$work/pin")
}
stop_sender() { exec {to_server}>&-; wait "$server_pid" 2>/dev/null || true; server_pid=; rm -f "$work/pin"; }
# Each run must have brought every file.
expect_files() { # <folder> <count>
  local got
  got=$(find "$1" -type f | wc -l)
  [ "$got" -eq "$2" ] || { echo "$1 holds $got files, not $2" >&2; exit 1; }
}
receive() { # <files expected>
  local dir; dir=$(target); sync
  as_profile "$dir" Bob "$bench" receive "$port" "$pin" Data
  expect_files "$dir/Users/Bob/Data" "$1"
}
direct() { local dir; dir=$(target); sync; as_profile "$dir" Bob "$bench" direct "D:\\$1\\Users\\Ivan" Data; }

large_bytes=$((3 * large_mb * 1024 * 1024))
start_sender large
tls_runs=() large_runs=()
for _ in $(seq "$runs"); do
  tls_runs+=("$("$bench" tls "$large_bytes")")
  large_runs+=("$(receive 3)")
done
stop_sender

start_sender small
small_runs=() direct_runs=()
for _ in $(seq "$runs"); do
  small_runs+=("$(receive "$files")")
  direct_runs+=("$(direct small)")
done
stop_sender

med() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {printf "%.3f", a[int((NR+1)/2)]}'; }
tls=$(med "${tls_runs[@]}")
large=$(med "${large_runs[@]}")
small=$(med "${small_runs[@]}")
direct=$(med "${direct_runs[@]}")
awk -v t="$tls" -v l="$large" -v s="$small" -v d="$direct" -v b="$large_bytes" -v n="$files" -v r="$runs" 'BEGIN {
  printf "runs: %d (median)\n", r
  printf "large files: 3 x %d MB\n", b / 3 / 1048576
  printf "  bare TLS:   %.3f s  (%.0f MB/s)\n", t, b / t / 1048576
  printf "  LAN receive: %.3f s  (%.0f MB/s)\n", l, b / l / 1048576
  printf "  ratio of throughput, receive / bare TLS: %.2f  (goal: >= 0.8)\n", t / l
  printf "small files: %d of 1-64 KiB\n", n
  printf "  LAN receive: %.3f s  (%.0f files/s)\n", s, n / s
  printf "  direct move: %.3f s\n", d
  printf "  ratio receive / direct move: %.2f  (goal: <= 3)\n", s / d
}'
