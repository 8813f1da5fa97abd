#!/usr/bin/env bash
# Runs every test program of the default suite under valgrind's memcheck:
# any invalid access, use of uninitialised memory, or memory definitely or
# indirectly lost fails the run. Builds first in its own folder
# (build-valgrind, RelWithDebInfo, no sanitizers: they and valgrind exclude
# each other). The cross builds' tests under wine and qemu are not run here.
#
# Usage: scripts/valgrind.sh [TEST_REGEX]    (JOBS=n tests at once)
# Logs:  build-valgrind/valgrind/<test>.log (valgrind) and <test>.out (the test's own output)
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="${JOBS:-$(nproc)}"
BUILD=build-valgrind
LOGS="$PWD/$BUILD/valgrind"
SUPP="$PWD/scripts/valgrind.supp"
FILTER="${1:-}"
t0=$SECONDS

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS"
echo "valgrind: built in $((SECONDS - t0)) s"

rm -rf "$LOGS"
mkdir -p "$LOGS"
ctest --test-dir "$BUILD" --show-only=json-v1 >"$LOGS/tests.json"
count=$(jq '.tests | length' "$LOGS/tests.json")

# One test under memcheck, with ctest's command, environment and folder.
run_one() { # index
  local i="$1" name wd
  name=$(jq -r ".tests[$i].name" "$LOGS/tests.json")
  wd=$(jq -r ".tests[$i].properties[]? | select(.name == \"WORKING_DIRECTORY\") | .value" "$LOGS/tests.json")
  local -a cmd env
  mapfile -t cmd < <(jq -r ".tests[$i].command[]" "$LOGS/tests.json")
  mapfile -t env < <(jq -r ".tests[$i].properties[]? | select(.name == \"ENVIRONMENT\") | .value[]" "$LOGS/tests.json")
  [ -n "$wd" ] || wd="$PWD/$BUILD/tests"
  local start=$SECONDS status=0
  local -a extra=()
  # The real-time test replaces operator new and delete with counting ones
  # over malloc and free on purpose; memcheck would call every such pair a
  # mismatch.
  [ "$name" = realtime_test ] && extra+=(--show-mismatched-frees=no)
  (cd "$wd" && env "${env[@]}" valgrind --tool=memcheck --error-exitcode=1 --leak-check=full "${extra[@]}" \
     --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect \
     --track-origins=yes --suppressions="$SUPP" --gen-suppressions=all \
     --log-file="$LOGS/$name.log" "${cmd[@]}") >"$LOGS/$name.out" 2>&1 || status=$?
  if [ "$status" -eq 0 ]; then
    echo "ok   $name ($((SECONDS - start)) s)"
  else
    echo "FAIL $name (exit $status, $((SECONDS - start)) s): $BUILD/valgrind/$name.log and .out"
    return 1
  fi
}

failed=0
running=0
for ((i = 0; i < count; i++)); do
  name=$(jq -r ".tests[$i].name" "$LOGS/tests.json")
  if [ -n "$FILTER" ] && ! [[ "$name" =~ $FILTER ]]; then continue; fi
  run_one "$i" &
  running=$((running + 1))
  if [ "$running" -ge "$JOBS" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done

if [ "$failed" -ne 0 ]; then
  echo "valgrind: memcheck found errors (logs in $BUILD/valgrind/) after $((SECONDS - t0)) s"
  exit 1
fi
echo "valgrind: every test ran clean under memcheck in $((SECONDS - t0)) s"
