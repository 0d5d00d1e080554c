#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UBSan) and runs
# each for a bounded time, starting from its seed corpus, up to FUZZ_JOBS
# targets at a time (each keeps its own time). Any finding (a crash, a
# sanitizer report, a broken property, a hang, a leak) fails, naming the
# target.
#   scripts/fuzz.sh                 every target, FUZZ_SECONDS each (default 20)
#   scripts/fuzz.sh menu hex_string only these targets
# Settings: FUZZ_SECONDS, FUZZ_TIMEOUT (seconds one input may take, default
# 10), FUZZ_BUILD (build directory, default build-fuzz), TERMSDK_JOBS (build
# parallelism, the CPU count unless set), FUZZ_JOBS (targets run at once,
# the CPU count unless set). New inputs found
# go to $FUZZ_BUILD/corpus/<target>; findings to $FUZZ_BUILD/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${FUZZ_SECONDS:-20}
per_input=${FUZZ_TIMEOUT:-10}
build=${FUZZ_BUILD:-build-fuzz}
case "$build" in /*) ;; *) build="$root/$build" ;; esac

TERMSDK_WIN32=0 scripts/install-deps.sh
. scripts/need-tools.sh
need_tools fuzz.sh cmake:cmake ninja:ninja-build clang:clang clang++:clang
# The preset "fuzz", in FUZZ_BUILD when that names another directory.
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j "${TERMSDK_JOBS:-$(nproc)}"

if [ $# -gt 0 ]; then targets=("$@"); else mapfile -t targets < "$build/fuzz/targets.txt"; fi
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$build/findings"
jobs=${FUZZ_JOBS:-$(nproc)}
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "FUZZ_JOBS must be a positive number, not '$jobs'" >&2; exit 2; }
failed=()
declare -A running=()  # PID -> target

# report TARGET STATUS: the target's result from its log.
report() {
  local t=$1 rc=$2 log="$build/findings/$1.log"
  if [ "$rc" -eq 0 ]; then
    echo "fuzz_$t: $(grep -E '^stat::number_of_executed_units|^Done' "$log" | tail -1 || true)"
  else
    echo "fuzz_$t: FINDING (exit $rc, log: $log)" >&2
    grep -E 'FINDING|ERROR|SUMMARY|Test unit written' "$log" >&2 || tail -20 "$log" >&2
    failed+=("$t")
  fi
}
# reap: waits for one running target and reports it.
reap() {
  local pid rc=0
  wait -n -p pid "${!running[@]}" || rc=$?
  report "${running[$pid]}" "$rc"
  unset "running[$pid]"
}

count=0
for t in "${targets[@]}"; do
  [ -n "$t" ] || continue
  exe="$build/fuzz/fuzz_$t"
  [ -x "$exe" ] || { echo "no fuzz target $t" >&2; failed+=("$t"); continue; }
  work="$build/corpus/$t"
  mkdir -p "$work"
  while [ ${#running[@]} -ge "$jobs" ]; do reap; done
  echo "== fuzz_$t for ${seconds}s"
  "$exe" -max_total_time="$seconds" -timeout="$per_input" -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$t-" "$work" "$root/fuzz/corpus/$t" >"$build/findings/$t.log" 2>&1 &
  running[$!]=$t
  count=$((count + 1))
done
while [ ${#running[@]} -gt 0 ]; do reap; done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]}" >&2
  exit 1
fi
echo "fuzzing: no finding in $count targets ($jobs at a time, ${seconds}s each)"
