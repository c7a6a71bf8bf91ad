// Copying key-sample files, with silence added when asked, and folder creation.
#include "kv_keyfiles.h"

#include "kv_filesystem.h"
#include "kv_util.h"
#include "kv_wav.h"

#include <QDir>
#include <QFileInfo>

bool KVkey_copySampleFile(const char* sourcePath, const char* targetPath, int framesBefore, int framesAfter,
                          bool keepExisting, char* message)
{
    if (message)
        message[0] = '\0';
    if (keepExisting && KVutil_exists(targetPath))
        return false;
    char scratch[KV_MSG_SIZE];
    char* error = message ? message : scratch;
    if (framesBefore <= 0 && framesAfter <= 0) {
        // Written through a temporary file and renamed over any existing
        // target, so a failed copy keeps the old target.
        return KVutil_copyFile(sourcePath, targetPath, error, KV_MSG_SIZE);
    }
    // Format and data only: no loop or sampler chunk of the source is carried
    // over. Read, written and synced a piece at a time, never held whole.
    return KVwav_copyPadded(sourcePath, targetPath, framesBefore, framesAfter, error) != 0;
}

void KVutil_makeDir(const QDir& dir)
{
    const QByteArray path = dir.absolutePath().toUtf8();
    if (KVutil_isDirectory(path.constData()))
        return;
    const QByteArray parent = QFileInfo(dir.absolutePath()).absolutePath().toUtf8();
    if (KVutil_isDirectory(parent.constData()))
        KVutil_makeDirectories(path.constData());
}
