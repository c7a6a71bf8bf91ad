#include "kv_init.h"

#include "kv_util.h"

char g_appFolder[KV_PATH_SIZE];
char g_dataFolder[KV_PATH_SIZE];
int g_audioInCount = 0;

void KVinit_setFolders(const char* appFolder, const char* dataFolder)
{
    KVutil_copyText(g_appFolder, appFolder ? appFolder : "");
    KVutil_copyText(g_dataFolder, dataFolder ? dataFolder : "");
}
