#!/usr/bin/env bash
# ThreadSanitizer: builds every plug-in and the thread test with
# -fsanitize=thread (preset tsan, folder build-tsan) and runs the test; the
# first race found ends the run with its stacks.
# Usage: scripts/tsan.sh        (JOBS=n to change the build's parallelism)
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="${JOBS:-$(nproc)}"
t0=$SECONDS
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$JOBS" --target qz_plugins threads_test
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 history_size=4 ${TSAN_OPTIONS:-}"
export QZ_PLUGIN_DIR="$PWD/build-tsan/plugins"
build-tsan/tests/threads_test
echo "tsan: the thread test ran clean in $((SECONDS - t0)) s"
