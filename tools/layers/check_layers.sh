#!/usr/bin/env bash
# Checks that every quoted #include in src/, tools/, bench/ and fuzz/ of the tree ROOT runs
# down the layers of ROOT/LAYERS. Prints one line per include against the order
# ("file:line: includes "x" ...") and exits 1 when there is any, 0 otherwise.
#   usage: check_layers.sh ROOT
set -euo pipefail
root=${1:?usage: check_layers.sh ROOT}
cd "$root"
[ -f LAYERS ] || { echo "check_layers: no LAYERS file in $root" >&2; exit 2; }

# Files and headers are named relative to ROOT; an include "a/b.h" is src/a/b.h, else
# a/b.h from ROOT (the tools' and harnesses' own headers), or a header beside the
# including file when it names no folder.
folders=()
for f in src tools bench fuzz; do [ -d "$f" ] && folders+=("$f"); done
find "${folders[@]}" -type f \( -name '*.h' -o -name '*.cc' \) | sort |
  xargs -r grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' |
  awk -v layers_file=LAYERS '
    BEGIN {
      rank = 0
      while ((getline line < layers_file) > 0) {
        sub(/#.*/, "", line)
        n = split(line, names, /[[:space:]]+/)
        seen = 0
        for (i = 1; i <= n; i++) if (names[i] != "") { layer_rank[names[i]] = rank; seen = 1 }
        if (seen) rank++
      }
    }
    # The layer a path lies in: the longest layer that names it, as a folder that
    # starts it or as the header and source of one name (folder/name.h, folder/name.cc).
    function layer_of(path,    best, l) {
      best = ""
      for (l in layer_rank)
        if ((path == l || index(path, l "/") == 1 || path == l ".h" || path == l ".cc") &&
            length(l) > length(best)) best = l
      return best
    }
    function exists(path) { return system("test -f \"" path "\"") == 0 }
    {
      split($0, parts, ":")
      file = parts[1]; lineno = parts[2]
      included = $0; sub(/^[^"]*"/, "", included); sub(/".*$/, "", included)
      from = layer_of(file)
      dir = file; sub(/\/[^\/]*$/, "", dir)
      if (index(included, "/") == 0 && exists(dir "/" included)) next
      target = "src/" included
      if (!exists(target)) target = included
      if (!exists(target)) {
        printf "%s:%s: includes \"%s\", which is no header of the tree (use <> for others)\n", file, lineno, included
        bad = 1; next
      }
      to = layer_of(target)
      if (from == "") {
        printf "%s:%s: lies in no layer of LAYERS\n", file, lineno
        bad = 1; next
      }
      if (from == to) next
      if (layer_rank[to] < layer_rank[from]) next
      relation = layer_rank[to] == layer_rank[from] ? "a peer of" : "a layer above"
      printf "%s:%s: includes \"%s\" of %s, %s %s\n", file, lineno, included, to, relation, from
      bad = 1
    }
    END { exit bad }
  '
