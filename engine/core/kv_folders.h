// The folders every file path is built from: the program's folder and the data
// folder, set once at start-up, and the start-up log's path derived from the
// data folder.
#pragma once

#include "kv_records.h"

// "\kv_init_log.txt" after a data folder of the full path length.
enum : int { KV_INIT_LOG_PATH_SIZE = KV_PATH_SIZE + 16 };

// The folders as passed in at start-up (record form, cut at the path limit).
extern char g_appFolder[KV_PATH_SIZE];
extern char g_dataFolder[KV_PATH_SIZE];
// The data folder followed by "\kv_init_log.txt".
extern char g_initLogPath[KV_INIT_LOG_PATH_SIZE];

// Records both folders and builds the log's path. Start-up calls this first;
// tests call it with a temporary folder.
void KVinit_setFolders(const char* appFolder, const char* dataFolder);
