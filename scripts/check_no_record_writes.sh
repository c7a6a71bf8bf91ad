#!/usr/bin/env bash
# Views change records only through the facade's typed commands, which mark
# the project and tell the other views. Fails and names each place in gui/
# that writes a field of a project, multisample or key record directly: an
# assignment or increment, a text copied into a record field, a memset,
# memcpy or memmove into one, or a generic store helper. The views hold the
# records const, so any const_cast in gui/ fails too, and so does a cast of
# anything to a record pointer (a C-style or reinterpret_cast), the other
# ways to write through a const record whole. The field names are read from
# the records' header.
#   bash scripts/check_no_record_writes.sh
set -euo pipefail
cd "$(dirname "$0")/.."
header=engine/core/kv_records.h
# Fields of the stored records: "type name;" (plain) and "type name[...];" (arrays).
members=$(awk '/^struct KV(recordsettings|controller|mappingsettings|msl_key|msl|prj) \{/{on=1; next}
               on && /^\};/{on=0}
               on' "$header" | sed 's://.*::' | grep -E '^[[:space:]]*[A-Za-z_][A-Za-z0-9_:]*[[:space:]]+[A-Za-z_]' || true)
plain=$(printf '%s\n' "$members" | grep -vE '\[' | sed -E 's/.*[[:space:]]([A-Za-z_][A-Za-z0-9_]*);.*/\1/' \
        | grep -v '^reserved' | paste -sd'|')
arrays=$(printf '%s\n' "$members" | grep -E '\[' | sed -E 's/.*[[:space:]]([A-Za-z_][A-Za-z0-9_]*)\[.*/\1/' \
         | grep -v '^reserved' | paste -sd'|')
[ -n "$plain" ] && [ -n "$arrays" ] || { echo "check_no_record_writes: no fields read from $header" >&2; exit 2; }
assign='[[:space:]]*([-+*/|&^]?=[^=]|\+\+|--)'
records='KV(recordsettings|controller|mappingsettings|msl_key|msl|prj)'
# "active" and "latency" are also members of Qt-side helpers (delegates,
# stream parameters): through "." only a controller entry's counts.
patterns=(
  "->($plain)$assign"
  "(\]|[A-Za-z0-9_)])\.($(printf '%s' "$plain" | tr '|' '\n' | grep -vxE 'active|latency' | paste -sd'|'))$assign"
  "\]\.(active)$assign"
  "(->|\.)($arrays)(\[[^]]*\])+$assign"
  "KVutil_(copyText|formatText)\([^,;]*(->|\.)($arrays)[[:space:]]*,"
  "KVutil_toRecordText\([^;]*,[^,;]*(->|\.)($arrays)[[:space:]]*,"
  "\bstoreEdit[[:space:]]*\("
  "\bmem(set|cpy|move)[[:space:]]*\([^,;]*(->|\.)($plain|$arrays)\b"
  "\bconst_cast\b"
  "reinterpret_cast[[:space:]]*<[[:space:]]*(const[[:space:]]+)?(struct[[:space:]]+)?$records[[:space:]]*\*"
  "\([[:space:]]*(struct[[:space:]]+)?$records[[:space:]]*\*[[:space:]]*\)"
)
found=""
for p in "${patterns[@]}"; do
  hits=$(grep -rnE --include="*.cpp" --include="*.h" -e "$p" gui | grep -v "g_prefs\." \
         | grep -vE '^[^:]+:[0-9]+:[[:space:]]*//' || true)
  [ -n "$hits" ] && found+="$hits"$'\n'
done
if [ -n "$found" ]; then
  printf '%s' "$found" | sort -u | sed 's/^/record written outside the facade: /' >&2
  exit 1
fi
echo "check_no_record_writes: none in gui/"
