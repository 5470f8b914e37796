# Timing helpers sourced by the benchmark scripts.

# Nanoseconds one run of a command takes.
run_ns() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo $((end - start))
}

# The median of the nanosecond figures on standard input, in seconds.
median() { sort -n | awk '{a[NR]=$1} END {printf "%.4f", a[int((NR+1)/2)]/1e9}'; }

# Runs `du -sb <folder>` and the given command alternately, `runs` times each after one warming run, and
# prints "<du median> <command median>" in seconds. Interleaved, so that both see the same machine.
time_against_du() {
  local folder=$1 runs=$2
  shift 2
  du -sb "$folder" >/dev/null
  "$@" >/dev/null
  local du_runs=() cmd_runs=()
  for _ in $(seq "$runs"); do
    du_runs+=("$(run_ns du -sb "$folder")")
    cmd_runs+=("$(run_ns "$@")")
  done
  echo "$(printf '%s\n' "${du_runs[@]}" | median) $(printf '%s\n' "${cmd_runs[@]}" | median)"
}
