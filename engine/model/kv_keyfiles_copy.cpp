// Copying key-sample files, with silence added when asked, and folder creation.
#include "kv_keyfiles.h"

#include "kv_filesystem.h"
#include "kv_util.h"
#include "kv_wav.h"

#include <QDir>
#include <QFileInfo>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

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
    if (framesBefore < 0)
        framesBefore = 0;
    if (framesAfter < 0)
        framesAfter = 0;

    KVwaveformat format;
    uint8_t* data = nullptr;
    int32_t dataBytes = 0;
    if (!KVwav_readData(sourcePath, &format, &data, &dataBytes, error))
        return false;
    const uint64_t padding = (static_cast<uint64_t>(framesBefore) + static_cast<uint64_t>(framesAfter))
        * format.nBlockAlign;
    const uint64_t total = padding + static_cast<uint64_t>(dataBytes);
    if (total > UINT32_MAX - 64) {
        KVutil_freeAndNull(&data);
        KVutil_formatText(error, KV_MSG_SIZE, "The file \"%s\" would become too large.", targetPath);
        return false;
    }
    std::vector<uint8_t> padded;
    try {
        // Silence: 128 for unsigned 8-bit samples, 0 otherwise.
        padded.assign(static_cast<size_t>(total), format.wBitsPerSample == 8 ? 128 : 0);
    } catch (const std::bad_alloc&) {
        KVutil_freeAndNull(&data);
        KVutil_formatText(error, KV_MSG_SIZE, "Not enough memory to copy \"%s\".", sourcePath);
        return false;
    }
    if (dataBytes > 0)
        std::memcpy(padded.data() + static_cast<size_t>(framesBefore) * format.nBlockAlign, data,
                    static_cast<size_t>(dataBytes));
    KVutil_freeAndNull(&data);
    // Format and data only: no loop or sampler chunk of the source is carried over.
    return KVwav_writeFile(targetPath, &format, padded.data(), static_cast<uint32_t>(total), nullptr, 0, nullptr, 0,
                           error) != 0;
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
