#!/usr/bin/env bash
# The layering check on small fixture trees: a tree whose includes run down passes;
# each tree with one wrong include fails, naming the file, the line and the include.
set -euo pipefail
check=$(dirname "$0")/check_layers.sh
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# make_tree DIR: a tree of three layers, low <- high, and peers a and b above both;
# within high, base (base.h and base.cc, not base_test.cc) lies below the rest.
make_tree() {
  mkdir -p "$1/src/low" "$1/src/high" "$1/src/a" "$1/src/b" "$1/tools/t"
  printf 'src/low\nsrc/high/base\nsrc/high\nsrc/a src/b\ntools\n' > "$1/LAYERS"
  echo '#include <vector>' > "$1/src/low/low.h"
  echo '#include "low/low.h"' > "$1/src/high/base.h"
  echo '#include "high/base.h"' > "$1/src/high/base.cc"
  printf '#include "high/base.h"\n#include "high/high.h"\n' > "$1/src/high/base_test.cc"
  printf '#include "low/low.h"\n#include "high/high.h"\n' > "$1/src/high/high.cc"
  printf '#include "low/low.h"\n#include "high/base.h"\n' > "$1/src/high/high.h"
  printf '#include "high/high.h"\n#include "a_local.h"\n' > "$1/src/a/a.h"
  echo '' > "$1/src/a/a_local.h"
  echo '#include "low/low.h"' > "$1/src/b/b.h"
  printf '#include "a/a.h"\n#include "b/b.h"\n#include "tool.h"\n' > "$1/tools/t/main.cc"
  echo '' > "$1/tools/t/tool.h"
}

# expect NAME WRONG_FILE INCLUDE_LINE EXPECTED_OUTPUT: WRONG_FILE gets INCLUDE_LINE
# appended; the check must fail and print exactly EXPECTED_OUTPUT.
expect() {
  local tree=$scratch/$1
  make_tree "$tree"
  echo "$3" >> "$tree/$2"
  local output code=0
  output=$("$check" "$tree") || code=$?
  if [ "$code" -ne 1 ] || [ "$output" != "$4" ]; then
    echo "FAIL $1: exit $code, output:"; echo "$output"; echo "expected:"; echo "$4"
    failures=$((failures + 1))
  fi
}

make_tree "$scratch/clean"
if ! output=$("$check" "$scratch/clean"); then
  echo "FAIL clean tree: $output"; failures=$((failures + 1))
fi

expect upward src/low/low.h '#include "high/high.h"' \
  'src/low/low.h:2: includes "high/high.h" of src/high, a layer above src/low'
expect up_within_a_folder src/high/base.cc '#include "high/high.h"' \
  'src/high/base.cc:2: includes "high/high.h" of src/high, a layer above src/high/base'
expect peer src/a/a.h '#include "b/b.h"' \
  'src/a/a.h:3: includes "b/b.h" of src/b, a peer of src/a'
expect into_tools src/high/high.cc '#include "../../tools/t/tool.h"' \
  'src/high/high.cc:3: includes "../../tools/t/tool.h", which is no header of the tree (use <> for others)'
expect up_into_tools src/high/high.cc '#include "tools/t/tool.h"' \
  'src/high/high.cc:3: includes "tools/t/tool.h" of tools, a layer above src/high'
expect system_header_in_quotes src/b/b.h '#include "gtest/gtest.h"' \
  'src/b/b.h:2: includes "gtest/gtest.h", which is no header of the tree (use <> for others)'

[ "$failures" -eq 0 ] && echo "layering check: all fixture trees behave"
exit "$failures"
