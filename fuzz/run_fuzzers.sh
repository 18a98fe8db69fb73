#!/usr/bin/env bash
# Runs every fuzz harness of a ZANDREL_FUZZ build at once, each for SECONDS, starting
# from seeds made by make_seeds.sh. An input that crashes a harness is left under
# BUILD/fuzz-artifacts/<harness>/; copy it to fuzz/regressions/<harness>/ so the
# ordinary tests run it from then on. Exit code 1 when any harness crashed.
#   usage: run_fuzzers.sh BUILD SECONDS [HARNESS...]
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  for f in "$here"/*_fuzzer.cc; do harnesses+=("$(basename "$f" .cc)"); done
fi

# The seeds need the ordinary bbstool, which the fuzz build also makes.
rm -rf "$build/fuzz-seeds"
"$here/make_seeds.sh" "$build/bin" "$build/fuzz-seeds"

pids=()
for h in "${harnesses[@]}"; do
  corpus=$build/fuzz-corpus/$h
  artifacts=$build/fuzz-artifacts/$h
  mkdir -p "$corpus" "$artifacts"
  # Kept regression cases seed the campaign too.
  "$build/bin/$h" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$corpus" "$build/fuzz-seeds/$h" \
    $( [ -d "$here/regressions/$h" ] && echo "$here/regressions/$h" ) \
    > "$build/fuzz-$h.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!harnesses[@]}"; do
  h=${harnesses[$i]}
  if wait "${pids[$i]}"; then
    printf '%-26s %s\n' "$h" "$(grep -m1 'stat::number_of_executed_units' "$build/fuzz-$h.log" | awk '{print $2 " runs"}')"
  else
    failed=1
    printf '%-26s CRASHED, input in %s (log %s)\n' "$h" "$build/fuzz-artifacts/$h" "$build/fuzz-$h.log"
    grep -m3 -E 'ERROR: |SUMMARY: |deadly signal' "$build/fuzz-$h.log" | sed 's/^/    /'
  fi
done
exit $failed
