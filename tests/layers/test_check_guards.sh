#!/usr/bin/env bash
# The three guards over gui/ and engine/ on a copy of the source tree: each
# passes on the tree as it is and fails on each fault planted alone, naming
# the file it was planted in; the tree passes again once it is taken back.
#   bash tests/layers/test_check_guards.sh <source-dir>
set -uo pipefail
src=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
tree=$tmp/tree
mkdir -p "$tree"
tar -C "$src" -cf - scripts engine gui | tar -C "$tree" -xf -

failures=0
# expect <pass|fail> <check> <what> [<text the check must print>]
expect() {
  local want=$1 check=$2 what=$3 text=${4:-}
  bash "$tree/scripts/$check.sh" >"$tmp/out" 2>&1
  local rc=$?
  if [ "$want" = pass ] && [ $rc -ne 0 ]; then
    echo "FAIL: $check, $what: the check failed"; cat "$tmp/out"; failures=$((failures + 1))
  elif [ "$want" = fail ] && { [ $rc -eq 0 ] || ! grep -qF -- "$text" "$tmp/out"; }; then
    echo "FAIL: $check, $what: the check did not fail naming \"$text\" (exit $rc)"; cat "$tmp/out"
    failures=$((failures + 1))
  else
    echo "ok: $check, $what"
  fi
}

# Each plant: "<check>|<file>|<line appended>|<text the failure names>".
plants=(
  # Writes through a const record, whole or by a generic store.
  "check_no_record_writes|gui/panels/ProjectsWidget.cpp|static void f(const KVprj* p) { KVprj* w = const_cast<KVprj*>(p); (void)w; }|record written outside the facade: gui/panels/ProjectsWidget.cpp"
  "check_no_record_writes|gui/panels/MultisampleWidget.cpp|static void f(const KVmsl* m, const KVmsl& n) { *const_cast<KVmsl*>(m) = n; }|record written outside the facade: gui/panels/MultisampleWidget.cpp"
  "check_no_record_writes|gui/panels/SamplesWidget.cpp|static void f(const KVmsl_key* k) { std::memset((KVmsl_key*)k, 0, sizeof *k); }|record written outside the facade: gui/panels/SamplesWidget.cpp"
  "check_no_record_writes|gui/editors/KeyboardWidget.cpp|static void f(const void* k) { auto* w = reinterpret_cast<KVmsl_key*>(const_cast<void*>(k)); (void)w; }|record written outside the facade: gui/editors/KeyboardWidget.cpp"
  "check_no_record_writes|gui/tools/NormalizeDialog.cpp|static void f(KVmsl* m) { std::memset(m->keys, 0, sizeof m->keys); }|record written outside the facade: gui/tools/NormalizeDialog.cpp"
  # Engine calls past the door.
  "check_engine_door|gui/recording/RecordDialog.cpp|static void f() { KVplugin_unload(); }|engine function of the bridges called outside gui/bridges: gui/recording/RecordDialog.cpp"
  "check_engine_door|gui/app/MainWindowCommands.cpp|static void f(char* m) { KVmidi_closeInputPort(m, 1); }|engine function of the bridges called outside gui/bridges: gui/app/MainWindowCommands.cpp"
  "check_engine_door|gui/panels/InfoSettingsWidget.cpp|static void f() { KVexport_allMultisamples(nullptr); }|engine function of the bridges called outside gui/bridges: gui/panels/InfoSettingsWidget.cpp"
  "check_engine_door|gui/panels/ProjectsWidget.cpp|static void f() { KVutil_localPath(\"\"); KVdsp_normalize(nullptr); }|engine function of a prefix not on the list: gui/panels/ProjectsWidget.cpp"
  "check_engine_door|gui/editors/WaveformView.cpp|static void f(KestrelvaneModel* m) { m->projectForEdit(0); }|mutable record taken outside the facade: gui/editors/WaveformView.cpp"
  # Nested event loops.
  "check_no_process_events|gui/export/ExportCommand.cpp|static void f() { QEventLoop loop; loop.exec(); }|nested event loop in production code: gui/export/ExportCommand.cpp"
  "check_no_process_events|gui/recording/RecordDialog.cpp|static void f() { QCoreApplication::sendPostedEvents(); }|event loop spun in production code: gui/recording/RecordDialog.cpp"
  "check_no_process_events|engine/facade/KestrelvaneModel.cpp|static void f() { QCoreApplication::processEvents(); }|event loop spun in production code: engine/facade/KestrelvaneModel.cpp"
  "check_no_process_events|gui/app/MainWindow.cpp|static int f() { return QApplication::exec(); }|application loop run outside its start: gui/app/MainWindow.cpp"
)
for check in check_no_record_writes check_engine_door check_no_process_events; do
  expect pass "$check" "the tree as it is"
done
for plant in "${plants[@]}"; do
  IFS='|' read -r check file line text <<<"$plant"
  cp "$tree/$file" "$tmp/saved"
  printf '%s\n' "$line" >>"$tree/$file"
  expect fail "$check" "planted in $file: $line" "$text"
  cp "$tmp/saved" "$tree/$file"
done
# Comments and the program's own loop stay allowed.
printf '%s\n' "// KVplugin_unload(); const_cast<KVprj*>(p); processEvents();" >>"$tree/gui/app/MainWindow.cpp"
for check in check_no_record_writes check_engine_door check_no_process_events; do
  expect pass "$check" "the tree again"
done

[ $failures -eq 0 ]
