// Engine start-up: the application and data folders every file path is built from.
#pragma once

#include "kv_records.h"

// The folders as passed in at start-up (record form, cut at the path limit).
extern char g_appFolder[KV_PATH_SIZE];
extern char g_dataFolder[KV_PATH_SIZE];

// Number of entries of the audio input device table (devices and their
// sentinel entries); a new multisample gets one channel choice per entry.
// Filled by the start-up; 0 until then.
extern int g_audioInCount;

// Records both folders. Start-up calls this first; tests call it with a
// temporary folder.
void KVinit_setFolders(const char* appFolder, const char* dataFolder);
