#!/usr/bin/env bash
# The layer check on a copy of the source tree: it passes on the tree as it
# is, and fails on each planted fault (an engine library, the exporters'
# among them, linking Qt Widgets or Qt Gui, directly or through an interface
# library; a widget include under engine/), naming it.
#   bash tests/layers/test_check_layers.sh <source-dir>
set -uo pipefail
src=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
tree=$tmp/tree
mkdir -p "$tree"
tar -C "$src" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$tree" -xf -

failures=0
configure() {
  cmake -S "$tree" -B "$tree/build" -DKV_BUILD_TESTS=OFF -DKV_SANITIZE=OFF >"$tmp/configure.log" 2>&1 ||
    { cat "$tmp/configure.log"; echo "FAIL: the copy does not configure"; exit 1; }
}
# expect <pass|fail> <what> [<text the check must print>]
expect() {
  local want=$1 what=$2 text=${3:-}
  bash "$tree/scripts/check_layers.sh" "$tree/build" >"$tmp/out" 2>&1
  local rc=$?
  if [ "$want" = pass ] && [ $rc -ne 0 ]; then
    echo "FAIL: $what: the check failed"; cat "$tmp/out"; failures=$((failures + 1))
  elif [ "$want" = fail ] && { [ $rc -eq 0 ] || ! grep -qF -- "$text" "$tmp/out"; }; then
    echo "FAIL: $what: the check did not fail naming \"$text\" (exit $rc)"; cat "$tmp/out"; failures=$((failures + 1))
  else
    echo "ok: $what"
  fi
}

configure
expect pass "the tree as it is"

# Upward links, each planted alone and taken back.
links=(
  "engine/dsp/CMakeLists.txt|target_link_libraries(kv_dsp PUBLIC Qt5::Widgets)|engine library links Qt5::Widgets: kv_dsp -> Qt5::Widgets"
  "engine/core/CMakeLists.txt|target_link_libraries(kv_core PUBLIC Qt5::Gui)|engine library links Qt5::Gui: kv_core -> Qt5::Gui"
  "engine/model/CMakeLists.txt|target_link_libraries(kv_model PUBLIC kv_gui_common)|engine library links Qt5::Widgets"
  "engine/export/CMakeLists.txt|target_link_libraries(kv_export PUBLIC Qt5::Gui)|engine library links Qt5::Gui: kv_export -> Qt5::Gui"
  "engine/templates/CMakeLists.txt|target_link_libraries(kv_export_templates PUBLIC kv_gui_common)|engine library links Qt5::Widgets: kv_export_templates -> kv_gui_common"
)
for plant in "${links[@]}"; do
  IFS='|' read -r file line text <<<"$plant"
  cp "$tree/$file" "$tmp/saved"
  printf '%s\n' "$line" >>"$tree/$file"
  configure
  expect fail "planted in $file: $line" "$text"
  cp "$tmp/saved" "$tree/$file"
done
configure

# Widget includes, each planted alone and taken back.
includes=("#include <QDialog>" "#include <QtWidgets>" "#  include \"QtWidgets/QWidget\"" "#include <QImage>")
for line in "${includes[@]}"; do
  header=$(ls "$tree"/engine/dsp/*.h | head -n1)
  cp "$header" "$tmp/saved"
  printf '%s\n' "$line" >>"$header"
  expect fail "planted in ${header#$tree/}: $line" "widget include under engine/: ${header#$tree/}"
  cp "$tmp/saved" "$header"
done
# The exporters' folders are engine folders too.
for folder in export templates; do
  source=$(ls "$tree"/engine/$folder/*.cpp | head -n1)
  cp "$source" "$tmp/saved"
  printf '%s\n' "#include <QWidget>" >>"$source"
  expect fail "planted in ${source#$tree/}: #include <QWidget>" "widget include under engine/: ${source#$tree/}"
  cp "$tmp/saved" "$source"
done
expect pass "the tree again"

[ $failures -eq 0 ]
