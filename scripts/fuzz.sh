#!/usr/bin/env bash
# Builds the fuzz tree (fuzz/, clang and libFuzzer) and runs every target.
#
#   scripts/fuzz.sh            each target FUZZ_SECONDS (default 60) seconds
#   scripts/fuzz.sh --quick    each target replays its whole corpus, then runs
#                              FUZZ_QUICK_RUNS (default 10000) inputs from the
#                              fixed seed FUZZ_SEED (default 1): the targets
#                              stay buildable, the corpus clean, and the same
#                              tree gives the same verdict on every machine
#   scripts/fuzz.sh [--quick] osc6_fuzz lfo_fuzz    only these targets
#
# New inputs go to $FUZZ_BUILD_DIR/corpus/<target>, never into the source
# tree; a finding is written to $FUZZ_BUILD_DIR/artifacts/ and the script
# exits 1. Copy a finding into fuzz/corpus/<target>/ to keep it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

quick=0
targets=()
for arg in "$@"; do
  case "$arg" in
    --quick) quick=1 ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    *) targets+=("$arg") ;;
  esac
done

build=${FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-2}

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is missing (scripts/install-deps.sh installs it)" >&2
  exit 2
fi

cmake -S fuzz -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null

if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(sed '/^$/d' "$build/targets.txt")
fi

mkdir -p "$build/artifacts" "$build/logs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/fuzz/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=()
printf '%-24s %10s %12s %8s\n' target exec/s executions corpus
for target in "${targets[@]}"; do
  binary="$build/bin/$target"
  if [ ! -x "$binary" ]; then
    echo "fuzz: no target $target in $build" >&2
    failed+=("$target")
    continue
  fi
  seeds="fuzz/corpus/$target"
  work="$build/corpus/$target"
  if [ "$quick" -eq 1 ]; then
    # Starts from the seeds alone, whatever earlier runs left here.
    work="$build/corpus-quick/$target"
    rm -rf "$work"
  fi
  mkdir -p "$work" "$seeds"
  options=(-timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-")
  if [ "$quick" -eq 1 ]; then
    # A fixed number of inputs from a fixed seed, not a time: a check that
    # gates every change must not depend on the machine's speed or luck.
    options+=(-runs="${FUZZ_QUICK_RUNS:-10000}" -seed="${FUZZ_SEED:-1}")
  else
    options+=(-max_total_time="$seconds")
  fi
  for dict in "fuzz/$target.dict" fuzz/qz.dict; do
    if [ -f "$dict" ]; then options+=(-dict="$dict"); break; fi
  done
  log="$build/logs/$target.log"
  # The first folder receives new inputs; the seed folder is only read.
  if "$binary" "${options[@]}" "$work" "$seeds" >"$log" 2>&1; then
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    units=$(find "$work" -type f | wc -l)
    printf '%-24s %10s %12s %8s\n' "$target" "${rate:-?}" "${execs:-?}" "$units"
  else
    echo "fuzz: $target found a fault; log $log" >&2
    grep -E 'ERROR|runtime error|module fault|SUMMARY|Test unit written' "$log" | head -8 >&2 || true
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
if [ "$quick" -eq 1 ]; then
  echo "fuzz: every target replayed its corpus and ran ${FUZZ_QUICK_RUNS:-10000} seeded inputs without a finding"
else
  echo "fuzz: every target ran ${seconds}s without a finding"
fi
