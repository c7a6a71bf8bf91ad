#include "WindowStateFile.h"

#include "kv_filesystem.h"
#include "kv_init.h"

QString KVgui_windowStateFile()
{
    return KVutil_toSlashPath(KVutil_fromRecordText(g_dataFolder)) + QStringLiteral("/Kestrelvane.ini");
}
