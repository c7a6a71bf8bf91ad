#!/usr/bin/env bash
# gui/ reaches the engine through the model facade and the bridges. Every
# call in gui/ of a function named KV<prefix>_<name> is checked against an
# allow-list of prefixes; a prefix the list does not name fails, wherever
# it is called, and so does a prefix of the bridges' own outside gui/bridges.
#
# What any file of gui/ may call:
#  - gui/'s own functions: KVapp_ (start-up), KVgui_ (window state file),
#    KVresources_ and KVicons_ (images);
#  - engine helpers that hold no state of a project: KVutil_ (the file layer,
#    texts, paths), KVprogress_ (a job's reports), KVparam_ (parameter
#    names), KVmarker_ (marker names), KVprefs_ (the settings block), KVtake_
#    (a take's measures), KVimport_ (the import's plan of files), KVtools_
#    (the batch tools' worker count).
# What only gui/bridges calls: the audio engine (KVaudio_, and KVinit_ for
# the engine's threads at the window's close), the MIDI layer
# (KVmidi_), the plug-in host (KVplugin_), the exporters (KVexport_, KVmicro_,
# KVwav_) and the records' functions (KVkey_, KVmsl_, KVprj_): the facade's
# commands change records and ModelValues computes from them.
# Also fails on a mutable record (projectForEdit() and the like, the loaded
# take's keyRecordForEdit()) taken anywhere in gui/: views read the const
# ones and change them through the commands.
#   bash scripts/check_engine_door.sh
set -euo pipefail
cd "$(dirname "$0")/.."
allowed='app|gui|resources|icons|util|progress|param|marker|prefs|take|import|tools'
bridged='audio|init|midi|plugin|export|micro|wav|key|msl|prj'
calls() { # "file:line:name" for every call of a KV<prefix>_ function, comments left out
  grep -rnE --include='*.cpp' --include='*.h' '\bKV[a-z]+_[A-Za-z0-9_]+[[:space:]]*\(' gui \
    | grep -vE '^[^:]+:[0-9]+:[[:space:]]*//' \
    | perl -ne 'if (/^([^:]+:\d+:)(.*)$/) { my ($at, $text) = ($1, $2);
                  print "$at$1\n" while $text =~ /\b(KV[a-z]+_[A-Za-z0-9_]+)\s*\(/g }' || true
}
found=""
hits=$(calls | grep -vE ":KV($allowed|$bridged)_[A-Za-z0-9_]+\$" || true)
[ -n "$hits" ] && found+=$(printf '%s\n' "$hits" | sed 's/^/engine function of a prefix not on the list: /')$'\n'
hits=$(calls | grep -E ":KV($bridged)_[A-Za-z0-9_]+\$" | grep -vE '^gui/bridges/' || true)
[ -n "$hits" ] && found+=$(printf '%s\n' "$hits" | sed 's/^/engine function of the bridges called outside gui\/bridges: /')$'\n'
hits=$(grep -rnE --include='*.cpp' --include='*.h' '\b[A-Za-z]+ForEdit[[:space:]]*\(' gui \
         | grep -vE '^[^:]+:[0-9]+:[[:space:]]*//' || true)
[ -n "$hits" ] && found+=$(printf '%s\n' "$hits" | sed 's/^/mutable record taken outside the facade: /')$'\n'
if [ -n "$found" ]; then
  printf '%s' "$found" >&2
  exit 1
fi
echo "check_engine_door: gui/ reaches the engine through the facade, gui/bridges and the allowed helpers"
