#!/usr/bin/env bash
# Prints, for each test the last ctest run in the given build folder failed,
# the lines of its output that tell why (a failed check and the values it
# compared, a sanitizer's report, a crash, the time limit), a few each, so
# that the end of a long log names the cause next to the failure.
#
#   failure_summary.sh <build folder>
set -uo pipefail
log=$1/Testing/Temporary/LastTest.log
failed=$1/Testing/Temporary/LastTestsFailed.log
[ -f "$log" ] && [ -f "$failed" ] || exit 0
telling='Failure$|ERROR: libFuzzer|^fuzz input that failed|^Expected|^  Actual|^Value of|Which is|^\[  FAILED  \] [^ ]+\.[^ ]+ \(|WARNING: [A-Za-z]+Sanitizer|ERROR: [A-Za-z]+Sanitizer|^SUMMARY: |FATAL|Segmentation fault|terminate called|what\(\)|time limit|did not|not listed|ended at its start'
echo
echo "Why each failed test failed (the first telling lines of its output, which is whole above):"
while IFS= read -r line; do
  name=${line#*:}
  [ -n "$name" ] || continue
  echo "* $name"
  # The test's output follows the "Output:" line after its "Test: <name>"
  # line and a line of dashes, and ends at "<end of output>". Each telling
  # line comes with the one after it (a failed check's message).
  awk -v name="$name" '
    $0 ~ /^[0-9]+\/[0-9]+ Test: / && substr($0, index($0, "Test: ") + 6) == name { found = 1; next }
    found && !inside && /^Output:$/ { inside = 1; getline; next }
    inside && /^<end of output>$/ { exit }
    inside { print }
  ' "$log" | grep -E -A1 --no-group-separator -m 8 "$telling" | head -n 12 | cut -c1-300 | sed 's/^/    /'
done <"$failed"
