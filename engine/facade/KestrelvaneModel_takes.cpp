// The model facade's take reads for display: choosing a key reads its take
// on a job (through the job owner), whatever its length, and tells the views
// when it is there. The window's thread never opens a take: a take on a busy
// disk or held by another program (a Samba oplock, an NFS delegation) keeps
// only the job waiting.
#include "KestrelvaneModel.h"

#include "kv_filesystem.h"
#include "kv_job_owner.h"
#include "kv_keyfiles.h"
#include "kv_keysample.h"
#include "kv_projects.h"
#include "kv_util.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>

namespace {

// The loader's message in plain words for the user: the file, then what is
// wrong with it, the reader's own words last. Paths as the user reads them.
std::string unreadableReason(const std::string& message, const char* path)
{
    const std::string file = KVutil_toSlashPath(KVutil_fromRecordText(path)).toStdString();
    std::string detail = KVutil_toSlashPath(KVutil_fromRecordText(message.c_str())).toStdString();
    const size_t at = detail.find("'. Error: ");
    if (at != std::string::npos)
        detail.erase(0, at + 10);
    // The reader names the file again.
    const size_t named = detail.find(": \"");
    if (named != std::string::npos)
        detail.erase(named);
    // The cause of a failed open follows the quoted path.
    if (detail.rfind("unable to open", 0) == 0) {
        const size_t cause = detail.find("\": ");
        detail = cause == std::string::npos ? "unable to open" : "unable to open: " + detail.substr(cause + 3);
    }
    std::string plain;
    if (detail.rfind("read error", 0) == 0)
        plain = "The file ends before its data does: it was cut off, perhaps while it was written or copied.";
    else if (detail.rfind("wrong format", 0) == 0)
        plain = "It is not a WAV file.";
    else if (detail.rfind("unable to open", 0) == 0)
        plain = "It cannot be opened.";
    else if (detail.rfind("unable to allocate", 0) == 0)
        plain = "There is not enough memory for its audio data.";
    if (plain.empty())
        return "\"" + file + "\": " + detail;
    return "\"" + file + "\": " + plain + " (" + detail + ")";
}

// What tells a take's file from its next version: a safe write gives a new
// inode, a write in place new times or size. Empty when the file is gone.
std::string fileStamp(const char* path)
{
    struct stat st;
    if (::stat(KVutil_localPath(path).c_str(), &st) != 0)
        return std::string();
    char text[160];
    std::snprintf(text, sizeof text, "%llu:%llu:%lld:%lld.%09ld:%lld.%09ld:",
                  static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
                  static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
                  static_cast<long long>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec);
    return text + std::string(path);
}

} // namespace

void KestrelvaneModel::releaseSample()
{
    // A take being read is let go as well: its job stops at its next piece.
    jobs->stopTakeRead();
    ++takeReadGeneration;
    takeReadStamp.clear();
    takeReadLayer = nullptr;
    if (sample->display)
        notify([](KestrelvaneModelListener* l) { l->onKeySampleReleasing(); });
    // The views have let go; the model's holder is the last one. The take is
    // freed on the letting-go thread, which the next read waits for.
    jobs->letGo(std::move(sample->display));
    KVkey_freeSample(sample);
    sampleCurrent = false;
    sampleFileStamp.clear();
}

bool KestrelvaneModel::selectKey(int key, bool setLevel)
{
    KVprj* prj = KVprj_current();
    KVmsl* ms = KVmsl_current();
    if (key < 0 || key >= KV_KEYS || !prj || !ms || !KVkey_sampleFileExists(prj, ms, key))
        return false;

    char path[KV_PATH_SIZE * 2];
    KVkey_buildWavPath(prj, ms->name, key, path, sizeof path);
    const std::string stamp = fileStamp(path);
    const bool alreadyLoaded = sampleCurrent && sample->data && !stamp.empty() && stamp == sampleFileStamp &&
                               sample->key == static_cast<uint32_t>(key) && sample->keyRecord() == &ms->keys[key];
    // The same key chosen again while its take is being read: that read goes on.
    if (!alreadyLoaded && isTakeLoading() && takeReadStamp == stamp && !stamp.empty() &&
        sample->key == static_cast<uint32_t>(key) && takeReadLayer == ms) {
        if (setLevel && level != 2)
            changeLevel(2);
        return true;
    }
    if (!alreadyLoaded) {
        // The views let go of the shown take first, so that two takes are
        // never held at once. They share the display data (not the sample's
        // pointers), so nothing is left dangling even when the load fails.
        releaseSample();
        sample->key = static_cast<uint32_t>(key);
        sample->setKeyRecord(nullptr);
        ++takeReadCount;
        readTakeAsJob(key, path, stamp, setLevel);
        return true;
    }
    return takeArrived(key, path, stamp, setLevel, KVresult::ok());
}

bool KestrelvaneModel::takeArrived(int key, const char* path, const std::string& stamp, bool setLevel,
                                   const KVresult& loaded)
{
    KVprj* prj = KVprj_current();
    KVmsl* ms = KVmsl_current();
    if (loaded.failed || !sample->data || !prj || !ms) {
        KVkey_freeSample(sample);
        const std::string reason =
            unreadableReason(loaded.failed ? loaded.message : "The file holds no audio data.", path);
        notify([&](KestrelvaneModelListener* l) { l->onKeySampleUnreadable(key, reason); });
        return false;
    }

    sample->setKeyRecord(&ms->keys[key]);
    sampleCurrent = true;
    sampleFileStamp = stamp;
    prj->currentKey = static_cast<int16_t>(key);

    if (setLevel && level != 2 && hasAnyKeySample())
        changeLevel(2);
    notify([&](KestrelvaneModelListener* l) { l->onKeySampleLoaded(sample); });
    return true;
}

void KestrelvaneModel::readTakeAsJob(int key, const std::string& path, const std::string& stamp, bool setLevel)
{
    // The editor comes at once and says that the take is on its way.
    if (setLevel && level != 2 && hasAnyKeySample())
        changeLevel(2);
    const uint64_t generation = ++takeReadGeneration;
    const uint64_t project = projectId(KVprj_currentIndex());
    KVmsl* layer = KVmsl_current();
    const std::string layerName = layer->name;
    takeReadStamp = stamp;
    takeReadLayer = layer;
    KVjobOwner::TakeRead read;
    read.path = path;
    read.progress = [this, key, generation](float fraction) {
        if (generation == takeReadGeneration)
            notify([&](KestrelvaneModelListener* l) { l->onKeySampleLoading(key, fraction); });
    };
    // Another key chosen, the take let go, or the multisample it belongs to
    // no longer current: the take is not wanted any more.
    read.wanted = [this, generation, project, layer, layerName](KVjobOutcome outcome) {
        return generation == takeReadGeneration && outcome != KVjobOutcome::Cancelled && KVmsl_current() == layer &&
               layerName == layer->name && projectId(KVprj_currentIndex()) == project;
    };
    read.landed = [this, key, path, stamp, setLevel, generation](KVjobOutcome outcome, bool wanted, KVtakeRead& take,
                                                                 const KVresult& result) {
        if (generation != takeReadGeneration || outcome == KVjobOutcome::Cancelled)
            return;
        takeReadStamp.clear();
        takeReadLayer = nullptr;
        if (!wanted)
            return;
        if (!result.failed)
            KVkey_installTake(sample, std::move(take));
        takeArrived(key, path.c_str(), stamp, setLevel, result);
    };
    jobs->readTake(std::move(read));
    notify([&](KestrelvaneModelListener* l) { l->onKeySampleLoading(key, 0.0f); });
}

bool KestrelvaneModel::isTakeLoading() const
{
    return jobs->isReadingTake() && !takeReadStamp.empty();
}
