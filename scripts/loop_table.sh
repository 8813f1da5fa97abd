#!/usr/bin/env bash
# Prints the oscillators' loops beside their plain reference loop, from one
# run of each benchmark program on one core: ns per sample and how many
# times faster than the reference each build of the module's loop is.
#
#   scripts/loop_table.sh [build-dir]      (default: build; make bench first)
#
# Rounds of the benchmark are repeated (QZ_TABLE_REPETITIONS, default 3) and
# the fastest of each case is shown, which is the least disturbed by the rest
# of the machine.
set -euo pipefail
build=${1:-build}
repetitions=${QZ_TABLE_REPETITIONS:-3}
pin=()
command -v taskset >/dev/null && pin=(taskset -c "$(($(nproc) - 1))")

for program in osc6_bench osc4_bench; do
  if [ ! -x "$build/bench/$program" ]; then
    echo "loop_table: $build/bench/$program is missing (make bench builds it)" >&2
    exit 2
  fi
done

printf '%-26s %12s %10s %8s\n' "case" "build" "ns/sample" "ratio"
for program in osc6_bench osc4_bench; do
  "${pin[@]}" "$build/bench/$program" --benchmark_filter='^Loop' --benchmark_format=csv \
    --benchmark_repetitions="$repetitions" 2>/dev/null |
    awk -F, '
      # name, ..., ns_per_sample (seconds) in the last column; the fastest
      # repetition of each case.
      NR > 1 && $1 !~ /_(mean|median|stddev|cv)"$/ {
        name = $1; gsub(/"/, "", name); sub(/\/repeats:.*/, "", name)
        ns = $NF * 1e9
        if (!(name in best) || ns < best[name]) best[name] = ns
        if (!(name in seen)) { seen[name] = 1; order[++n] = name }
      }
      END {
        for (i = 1; i <= n; ++i) {
          name = order[i]
          if (name !~ /Reference$/) continue
          loop = name; sub(/Reference$/, "", loop)
          printf "%-26s %12s %10.2f %8s\n", loop, "reference", best[name], "1.00"
          split("Module Wide Wide512", builds, " ")
          split("plain avx2 avx512", labels, " ")
          for (b = 1; b <= 3; ++b) {
            key = loop (b == 1 ? "Module" : "Module" builds[b])
            if (!(key in best)) continue
            printf "%-26s %12s %10.2f %8.2f\n", "", labels[b], best[key], best[name] / best[key]
          }
        }
      }'
done
