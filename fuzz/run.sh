#!/usr/bin/env bash
# Runs the mutation harness in parallel processes for a bounded time.
#
#   bash fuzz/run.sh BUILD_DIR OUT_DIR [JOBS] [SECONDS] [TARGETS] [ITERATIONS]
#
# BUILD_DIR holds a build with -DBRV_FUZZ=ON -DBRV_SANITIZE=ON. Seeds are made
# into OUT_DIR/seeds when missing. Each job runs brv_fuzz with its own random
# seed and work folder; when a process dies (a crash or a sanitizer report),
# its current input is kept in OUT_DIR/findings with the log, and the job
# starts again with the next seed until the time is up. FUZZ_RNG_BASE (default
# 0) shifts the random seeds, so that a second campaign tries other mutants.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
out=$(mkdir -p "$2" && cd "$2" && pwd)
jobs=${3:-8}
seconds=${4:-300}
targets=${5:-open,native,zip}
iterations=${6:-100000000}
harness="$build/fuzz/brv_fuzz"

[ -d "$out/seeds" ] || python3 "$here/make_seeds.py" "$build/brivvane" "$out/seeds" >&2
mkdir -p "$out/findings" "$out/logs"

# Memory stays bounded: no single allocation above 512 MiB (a refused one is
# an error, or a report for allocations that may not fail), at most 2 GiB
# resident per process, no output file above 1 GiB.
export ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=512:hard_rss_limit_mb=2048:detect_leaks=1:exitcode=86
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ulimit -c 0
ulimit -f $((1024 * 1024))

deadline=$(( $(date +%s) + seconds ))
run_job() {
  local job=$1 round=0
  local work="$out/work-$job"
  while :; do
    local left=$(( deadline - $(date +%s) ))
    [ "$left" -gt 0 ] || break
    local rng=$(( ${FUZZ_RNG_BASE:-0} + job * 100000 + round ))
    local log="$out/logs/job$job-round$round.log"
    # A process that outlives its time by a minute holds a hanging input.
    timeout -s KILL $(( left + 60 )) "$harness" --seeds "$out/seeds" --work "$work" \
      --findings "$out/findings" --rng "$rng" --seconds "$left" \
      --iterations "$iterations" --targets "$targets" >/dev/null 2>"$log"
    local rc=$?
    if [ "$rc" -ne 0 ] && [ "$rc" -ne 1 ]; then
      cp "$work/input.bin" "$out/findings/crash-rc$rc-rng$rng.bin" 2>/dev/null
      cp "$log" "$out/findings/crash-rc$rc-rng$rng.log"
      echo "job $job: exit status $rc, input kept as findings/crash-rc$rc-rng$rng.bin" >&2
    fi
    round=$(( round + 1 ))
  done
}

for job in $(seq 1 "$jobs"); do
  run_job "$job" &
done
wait
grep -h 'iterations in' "$out"/logs/*.log | awk '{ n += $3 } END { print n " iterations in total" }'
grep -h '^PROBLEM' "$out"/logs/*.log | sort | uniq | head -50
ls "$out/findings"
