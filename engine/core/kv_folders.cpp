#include "kv_folders.h"

#include "kv_filesystem.h"
#include "kv_util.h"

char g_appFolder[KV_PATH_SIZE];
char g_dataFolder[KV_PATH_SIZE];
char g_initLogPath[KV_INIT_LOG_PATH_SIZE];

void KVinit_setFolders(const char* appFolder, const char* dataFolder)
{
    KVutil_copyText(g_appFolder, appFolder ? appFolder : "");
    KVutil_copyText(g_dataFolder, dataFolder ? dataFolder : "");
    // Without a data folder there is no log, rather than one at the root.
    g_initLogPath[0] = '\0';
    if (g_dataFolder[0])
        KVutil_copyText(g_initLogPath, KVutil_joinPath(g_dataFolder, "kv_init_log.txt").c_str());
}
