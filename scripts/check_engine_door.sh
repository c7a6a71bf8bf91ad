#!/usr/bin/env bash
# gui/ reaches the engine through the model facade and the bridges. Fails and
# names each call found elsewhere in gui/ of
#  - the audio engine (KVaudio_*): only gui/bridges, which own its streams
#    and the take, call it;
#  - the records' functions (KVkey_*, KVmsl_*, KVprj_*): the facade's
#    commands change records and ModelValues computes from them;
#  - the facade's mutable records (projectForEdit() and the like): views read
#    the const ones and change them through the commands.
#   bash scripts/check_engine_door.sh
set -euo pipefail
cd "$(dirname "$0")/.."
calls() { # <name pattern> <files excused>
  grep -rnE --include='*.cpp' --include='*.h' "\\b$1[[:space:]]*\\(" gui \
    | grep -vE "$2" | grep -vE '^[^:]+:[0-9]+:[[:space:]]*//' || true
}
found=""
hits=$(calls 'KVaudio_[A-Za-z0-9_]+' '^gui/bridges/')
[ -n "$hits" ] && found+=$(printf '%s\n' "$hits" | sed 's/^/audio engine called outside gui\/bridges: /')$'\n'
hits=$(calls 'KV(key|msl|prj)_[A-Za-z0-9_]+' '^gui/bridges/')
[ -n "$hits" ] && found+=$(printf '%s\n' "$hits" | sed 's/^/record function called outside the facade: /')$'\n'
hits=$(calls '[A-Za-z]+ForEdit' '^$')
[ -n "$hits" ] && found+=$(printf '%s\n' "$hits" | sed 's/^/mutable record taken outside the facade: /')$'\n'
if [ -n "$found" ]; then
  printf '%s' "$found" >&2
  exit 1
fi
echo "check_engine_door: gui/ reaches the engine through the facade and gui/bridges"
