#!/usr/bin/env bash
# Checks the link graph of a configured build tree (default build-test/):
# our libraries link only downward, so no two of them link each other in a
# cycle (CMake accepts cyclic static libraries without a word), no library
# links the application shell kv_gui_app, and no library under engine/ links
# Qt Widgets or Qt Gui, directly or through another library. It also fails
# when a source under engine/ includes a widget or GUI header. Exits 1 and
# names each fault found.
#   bash scripts/check_layers.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-test}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cmake --graphviz="$tmp/kv.dot" "$build" >/dev/null
# Edge lines end in a comment "// <from> -> <to>"; imported targets (Qt5::Core,
# PkgConfig::JACK...) are not ours and cannot close a cycle through ours.
sed -n 's|^ *"node[0-9]*" -> "node[0-9]*".*// \(.*\) -> \(.*\)$|\1 \2|p' "$tmp/kv.dot" >"$tmp/all_edges"
grep -v '::' "$tmp/all_edges" >"$tmp/edges" || true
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

# The libraries declared in CMakeLists.txt files under engine/ hold no widgets.
grep -rhoE '^[[:space:]]*(kv_engine_library|kv_gui_library|add_library)\([[:space:]]*[A-Za-z0-9_]+' \
  --include=CMakeLists.txt engine | sed -E 's/.*\([[:space:]]*//' | sort -u >"$tmp/engine_libs"
if ! awk '
    FNR == NR { engine[$1] = 1; next }
    { out[$1] = out[$1] " " $2 }
    function reach(node, path,   n, i, next_, list) {
      if (node == "Qt5::Widgets" || node == "Qt5::Gui") { print "engine library links " node ": " path; return 1 }
      if (node in seen) return 0
      seen[node] = 1
      n = split(out[node], list, " ")
      for (i = 1; i <= n; i++)
        if (reach(list[i], path " -> " list[i])) return 1
      return 0
    }
    END {
      bad = 0
      for (lib in engine) { delete seen; if (reach(lib, lib)) bad = 1 }
      exit bad
    }' "$tmp/engine_libs" "$tmp/all_edges" >&2; then
  status=1
fi

# No source under engine/ includes a widget or GUI header: the class headers
# of QtWidgets and QtGui, those modules whole, or a header inside them.
qt_include=$(pkg-config --variable=includedir Qt5Widgets 2>/dev/null || true)
{
  echo QtWidgets
  echo QtGui
  for module in QtWidgets QtGui; do
    [ -d "$qt_include/$module" ] && ls "$qt_include/$module" | grep -E '^Q[A-Za-z0-9]+$'
  done
  # Without the Qt headers at hand, the usual ones still count.
  printf '%s\n' QWidget QDialog QMainWindow QApplication QGuiApplication QPainter QImage QPixmap QColor QAction
} | sort -u >"$tmp/widget_headers"
grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"][^>"]+[>"]' \
  --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' engine \
  | sed -E 's/^([^:]+:[0-9]+):[^<"]*[<"]([^>"]+)[>"].*/\1 \2/' >"$tmp/includes" || true
if awk '
    FNR == NR { widget[$1] = 1; next }
    {
      header = $2
      if (header ~ /^Qt(Widgets|Gui)\//) { print "widget include under engine/: " $1 " " header; bad = 1; next }
      if (header in widget) { print "widget include under engine/: " $1 " " header; bad = 1 }
    }
    END { exit !bad }' "$tmp/widget_headers" "$tmp/includes" >&2; then
  status=1
fi

[ $status -eq 0 ] && echo "check_layers: $(cut -d' ' -f1 "$tmp/edges" | sort -u | wc -l) targets, no library cycle, no widgets under engine/"
exit $status
