#!/usr/bin/env bash
# Long work runs as jobs on worker threads: the program's own code never
# spins the event loop from inside an operation, where a click or a job's
# end would reach code that is half-way through a change. Fails and names
# each place in engine/ or gui/ that
#  - calls processEvents() or sendPostedEvents();
#  - uses a QEventLoop of its own (its exec() is a nested loop);
#  - runs the application's loop anywhere but where the program starts it
#    (gui/app/ApplicationStartup.cpp, the event loop's own code).
# Modal dialogs' exec() stays: the dialogs are modal by design.
#   bash scripts/check_no_process_events.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scan() { # <pattern> <files excused>
  grep -rnE --include='*.cpp' --include='*.h' "$1" engine gui | grep -vE "$2" \
    | grep -vE '^[^:]+:[0-9]+:[[:space:]]*//' || true
}
found=""
hits=$(scan '\b(processEvents|sendPostedEvents)[[:space:]]*\(' '^$')
[ -n "$hits" ] && found+=$(printf '%s\n' "$hits" | sed 's/^/event loop spun in production code: /')$'\n'
hits=$(scan '\bQEventLoop\b' '^$')
[ -n "$hits" ] && found+=$(printf '%s\n' "$hits" | sed 's/^/nested event loop in production code: /')$'\n'
hits=$(scan '\bQ(Core|Gui)?Application::exec[[:space:]]*\(' '^gui/app/ApplicationStartup\.cpp:')
[ -n "$hits" ] && found+=$(printf '%s\n' "$hits" | sed 's/^/application loop run outside its start: /')$'\n'
if [ -n "$found" ]; then
  printf '%s' "$found" >&2
  exit 1
fi
echo "check_no_process_events: no event loop spun or nested in engine/, gui/"
