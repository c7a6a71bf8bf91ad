#!/usr/bin/env bash
# Checks the link graph of a configured build tree (default build-test/):
# our libraries link only downward, so no two of them link each other in a
# cycle (CMake accepts cyclic static libraries without a word), and no library
# links the application shell kv_gui_app. Exits 1 and names each cycle found.
#   bash scripts/check_layers.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-test}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cmake --graphviz="$tmp/kv.dot" "$build" >/dev/null
# Edge lines end in a comment "// <from> -> <to>"; imported targets (Qt5::Core,
# PkgConfig::JACK...) are not ours and cannot close a cycle through ours.
sed -n 's|^ *"node[0-9]*" -> "node[0-9]*".*// \(.*\) -> \(.*\)$|\1 \2|p' "$tmp/kv.dot" \
  | grep -v '::' >"$tmp/edges" || true
if [ ! -s "$tmp/edges" ]; then
  echo "check_layers: no link graph read from $build" >&2
  exit 1
fi

status=0
if ! tsort "$tmp/edges" >/dev/null 2>"$tmp/loops"; then
  # tsort reports each loop as "input contains a loop:" and then its members
  # in link order, one per line.
  awk '
    /input contains a loop/ { if (n) print_cycle(); n = 0; next }
    { sub(/^tsort: /, ""); member[n++] = $0 }
    END { if (n) print_cycle() }
    function print_cycle(   i, line) {
      line = member[0]
      for (i = 1; i < n; i++) line = line " -> " member[i]
      print "library cycle: " line " -> " member[0]
    }' "$tmp/loops" >&2
  status=1
fi

# Test helpers (kv_*test_support) build the real main window for the tests.
if awk '$2 == "kv_gui_app" && $1 ~ /^kv_/ && $1 !~ /test_support$/' "$tmp/edges" | grep -q .; then
  awk '$2 == "kv_gui_app" && $1 ~ /^kv_/ && $1 !~ /test_support$/ { print "library links the application shell: " $1 " -> kv_gui_app" }' \
    "$tmp/edges" >&2
  status=1
fi

[ $status -eq 0 ] && echo "check_layers: $(cut -d' ' -f1 "$tmp/edges" | sort -u | wc -l) targets, no library cycle"
exit $status
