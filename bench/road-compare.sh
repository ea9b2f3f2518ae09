#!/usr/bin/env bash
# The dictation road of this tree beside the road of another revision, in one run on one machine:
# releaseToTextOnDefault in rounds that alternate between the two (ABBA...), each round's load noted,
# then one table of each step's median and p95 for both (bench/road-steps.py).
#   bench/road-compare.sh <revision> <worktree> [rounds]
# The other revision is checked out in <worktree> (made when missing, left for the caller to remove with
# `git worktree remove --force <worktree>`). Both measure with this tree's harness: its road benchmark
# and the helpers it reads are copied over that worktree's, so that the two differ only in the code
# they measure (the application, the local backend and their libraries). Each tree is built in Release
# without sanitizers in its own build-bench/, as scripts/bench builds it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [ $# -lt 2 ]; then
  echo "usage: $0 <revision> <worktree> [rounds]" >&2
  exit 2
fi
revision=$1
other=$2
rounds=${3:-4}
cd "$root"

if [ ! -e "$other" ]; then
  git worktree add --detach "$other" "$revision" >/dev/null
fi
other=$(cd "$other" && pwd)
echo "road-compare: this tree $(git rev-parse --short HEAD), the other $(git -C "$other" rev-parse --short HEAD)" >&2

# The harness: the benchmark and what it reads of the test support.
harness=(bench/app/DictationRoadBench.cpp bench/support/RecognitionBurst.h tests/app/RunningApp.h)
for file in "${harness[@]}"; do
  cp "$root/$file" "$other/$file"
done

source scripts/ccache-settings.sh
jobs=${CORVANE_JOBS:-$(nproc)}
for tree in "$root" "$other"; do
  use_ccache_settings "$tree"
  cmake -S "$tree" -B "$tree/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_SANITIZE=OFF \
    -DCORVANE_BENCH=ON >/dev/null
  cmake --build "$tree/build-bench" -j"$jobs" --target dictation_road_bench
done

results="$root/build-bench/road-compare"
rm -rf "$results" && mkdir -p "$results"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
source scripts/services.sh
start_services

# One round: both trees, the order alternating; "<label> <round> <load>" per run in runs.txt.
run_rounds() {
  local results=$1 rounds=$2 this=$3 other=$4
  for ((round = 1; round <= rounds; round++)); do
    local order=(this other)
    ((round % 2 == 0)) && order=(other this)
    for label in "${order[@]}"; do
      local tree=$this
      [ "$label" = other ] && tree=$other
      local load
      load=$(cut -d' ' -f1-3 /proc/loadavg)
      echo "road-compare: round $round, $label, load $load" >&2
      echo "$label $round $load" >>"$results/runs.txt"
      "$tree/build-bench/bench/app/dictation_road_bench" --benchmark_filter=releaseToTextOnDefault \
        --benchmark_out="$results/$label-$round.json" --benchmark_out_format=json \
        >"$results/$label-$round.log" 2>&1 || echo "road-compare: $label round $round failed, see $results/$label-$round.log" >&2
    done
  done
}
export -f run_rounds
in_session_bus bash -c 'run_rounds "$@"' run_rounds "$results" "$rounds" "$root" "$other"

python3 bench/road-steps.py "$results"
