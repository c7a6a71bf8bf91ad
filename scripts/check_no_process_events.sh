#!/usr/bin/env bash
# Long work runs as jobs on worker threads: the program's own code never
# spins the event loop from inside an operation. Fails and names each
# processEvents() call found in engine/ or gui/.
#   bash scripts/check_no_process_events.sh
set -euo pipefail
cd "$(dirname "$0")/.."
if hits=$(grep -rn --include='*.cpp' --include='*.h' 'processEvents[[:space:]]*(' engine gui); then
  printf '%s\n' "$hits" | sed 's/^/processEvents in production code: /' >&2
  exit 1
fi
echo "check_no_process_events: none in engine/, gui/"
