// The model facade: selection, project and multisample commands, devices,
// MIDI and the typed parameter setters.
#include "KestrelvaneModel.h"

#include "kv_audio.h"
#include "kv_filesystem.h"
#include "kv_init.h"
#include "kv_job.h"
#include "kv_keyfiles.h"
#include "kv_keysample.h"
#include "kv_params.h"
#include "kv_prefs.h"
#include "kv_projects.h"
#include "kv_util.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

// Sentinel key of a sample that was never loaded: plays no key.
constexpr uint32_t kNoKey = UINT32_MAX;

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

// The status line of a job whose project was closed before it ended.
std::string droppedResultText(const KVjob& job)
{
    const QString title = job.title().isEmpty() ? QStringLiteral("The operation") : job.title();
    std::string text = title.toStdString() + " ended after its project was closed: its result was dropped.";
    const int files = job.filesWritten();
    const std::string place = KVutil_toSlashPath(QString::fromStdString(job.writtenPlace())).toStdString();
    if (files == 1)
        text += " The file it wrote stays on disk: " + place;
    else if (files > 1)
        text += " The " + std::to_string(files) + " files it wrote stay on disk in " + place;
    return text;
}

// A key's file as a job found it before its work.
struct KeyFileStamp {
    KVkeyRef key;
    std::string path;
    bool exists = false;
    KVfileStamp stamp;
};

// The files of the keys of one multisample (or of all, for -1) of a project.
std::vector<KeyFileStamp> keyFileStamps(const KVprj& project, int multisample)
{
    std::vector<KeyFileStamp> stamps;
    const int count = std::max(0, std::min<int>(project.multisampleCount, KV_MAX_MULTISAMPLES));
    for (int m = 0; m < count; ++m) {
        if (multisample >= 0 && m != multisample)
            continue;
        const KVmsl& layer = project.multisamples[m];
        for (int k = 0; k < KV_KEYS; ++k) {
            KeyFileStamp s;
            s.key.multisample = layer.name;
            s.key.key = k;
            s.path = KVkey_samplePath(k, &project, layer.name);
            s.exists = KVutil_fileStamp(s.path.c_str(), &s.stamp);
            stamps.push_back(std::move(s));
        }
    }
    return stamps;
}

// The keys whose files were written (the safe writer gives a new file) since.
std::vector<KVkeyRef> writtenKeyFiles(const std::vector<KeyFileStamp>& was)
{
    std::vector<KVkeyRef> written;
    for (const KeyFileStamp& s : was) {
        KVfileStamp now;
        if (KVutil_fileStamp(s.path.c_str(), &now) && (!s.exists || !(now == s.stamp)))
            written.push_back(s.key);
    }
    return written;
}

} // namespace

namespace {

// A take up to this length (6 s at 44.1 kHz) is read at once: callers that
// act on the key right after choosing it (a landed take, an import) find it
// loaded. A longer one is read by a job, in pieces, and shown when it is
// there. In frames, as the read's cost goes: its summaries are built frame
// by frame, whatever the format. 24-bit stereo costs most: a million frames
// kept the window's thread 70-200 ms on a busy machine, a quarter of it
// 30-45 ms, the click and its paint included.
constexpr long long kTakeReadAtOnceFrames = 1ll << 18;

bool readsAtOnce(long long frames)
{
    return frames <= kTakeReadAtOnceFrames;
}

} // namespace

KestrelvaneModel::KestrelvaneModel()
{
    sample = new KVsample{};
    sample->key = kNoKey;
}

KestrelvaneModel::~KestrelvaneModel()
{
    // Each cancelled and its worker waited for.
    if (job)
        job->release();
    if (takeRead)
        takeRead->release();
    KVkey_freeSample(sample);
    delete sample;
}

void KestrelvaneModel::addListener(KestrelvaneModelListener* listener)
{
    listeners.add(listener);
}

void KestrelvaneModel::removeListener(KestrelvaneModelListener* listener)
{
    listeners.remove(listener);
}

// ---------------------------------------------------------------------------
// Selection level

int KestrelvaneModel::selectionLevel() const
{
    return level;
}

void KestrelvaneModel::changeLevel(int newLevel)
{
    level = newLevel;
    notify([&](KestrelvaneModelListener* l) { l->onSelectionLevelChanged(newLevel); });
}

bool KestrelvaneModel::hasAnyKeySample() const
{
    const KVmsl* ms = KVmsl_current();
    if (!KVprj_current() || !ms)
        return false;
    for (const KVmsl_key& key : ms->keys) {
        if (key.hasSample)
            return true;
    }
    return false;
}

void KestrelvaneModel::setSelectionLevel(int requested)
{
    if (requested == level)
        return;
    if (requested == 2 && !hasAnyKeySample())
        return;
    if (requested == 1 && KVmsl_count() <= 0)
        return;
    if (requested != 0 && requested != 1 && requested != 2 && requested != 3)
        return;
    // The editor comes with this level: the remembered key's take is read
    // now, before the views that switch with the level ask for it. A take
    // already on its way is the one the user chose: it goes on.
    if (requested == 2 && !loadedKey() && !isTakeLoading())
        showCurrentKey();
    changeLevel(requested);
}

int KestrelvaneModel::rememberedKey() const
{
    KVprj* prj = KVprj_current();
    KVmsl* ms = KVmsl_current();
    if (!prj || !ms)
        return -1;
    // A take on its way is the key chosen last, though not yet the project's.
    if (isTakeLoading() && takeReadLayer == ms && sample->key < static_cast<uint32_t>(KV_KEYS))
        return static_cast<int>(sample->key);
    if (prj->currentKey >= 0 && prj->currentKey < KV_KEYS && KVkey_sampleFileExists(prj, ms, prj->currentKey))
        return prj->currentKey;
    for (int k = 0; k < KV_KEYS; ++k) {
        if (ms->keys[k].hasSample)
            return k;
    }
    return -1;
}

void KestrelvaneModel::showCurrentKey()
{
    KVprj* prj = KVprj_current();
    KVmsl* ms = KVmsl_current();
    if (!prj || !ms || selectKey(prj->currentKey, false))
        return;
    for (int k = 0; k < KV_KEYS; ++k) {
        if (ms->keys[k].hasSample) {
            selectKey(k, false);
            return;
        }
    }
}

void KestrelvaneModel::releaseSample()
{
    // A take being read is let go as well: its job stops at its next piece.
    if (takeRead)
        takeRead->cancel();
    queuedTakeRead = nullptr;
    ++takeReadGeneration;
    takeReadStamp.clear();
    takeReadLayer = nullptr;
    if (sample->display)
        notify([](KestrelvaneModelListener* l) { l->onKeySampleReleasing(); });
    // The views have let go; the model's holder is the last one. A take read
    // at once is freed here, before the next one is read; a longer one on the
    // letting-go thread, which a job's read waits for.
    if (!readsAtOnce(sample->frames))
        letGoThread.letGo(std::move(sample->display));
    KVkey_freeSample(sample);
    sampleCurrent = false;
    sampleFileStamp.clear();
}

// ---------------------------------------------------------------------------
// Projects

int KestrelvaneModel::projectCount() const
{
    return KVprj_count();
}

int KestrelvaneModel::findProject(const char* name) const
{
    return name ? KVprj_findByName(name) : -1;
}

const KVprj* KestrelvaneModel::project(int index) const
{
    return KVprj_get(index);
}

int KestrelvaneModel::currentProjectIndex() const
{
    return KVprj_currentIndex();
}

const KVprj* KestrelvaneModel::currentProject() const
{
    return KVprj_current();
}

void KestrelvaneModel::selectProject(int index, bool setLevel)
{
    KVprj_select(index);
    if (KVprj_currentIndex() == index) {
        sampleCurrent = false;
        notify([&](KestrelvaneModelListener* l) { l->onCurrentProjectChanged(index); });
    }
    if (setLevel && level != 0)
        changeLevel(0);
}

KVresult KestrelvaneModel::addProject()
{
    KVresult result = KVprj_create();
    if (result.failed)
        return result;
    sampleCurrent = false;
    const int i = KVprj_currentIndex();
    notify([&](KestrelvaneModelListener* l) { l->onProjectAdded(i); });
    selectProject(i, true);
    return result;
}

KVresult KestrelvaneModel::removeProject()
{
    const int i = KVprj_currentIndex();
    if (KVresult busy = busyRefusal(i); busy.failed)
        return busy;
    KVresult result = KVprj_deleteCurrent();
    if (result.failed)
        return result;
    sampleCurrent = false;
    notify([&](KestrelvaneModelListener* l) { l->onProjectRemoved(i); });
    // Listeners read the current project back: the index is the removed one's.
    notify([&](KestrelvaneModelListener* l) { l->onCurrentProjectChanged(i); });
    selectMultisample(KVmsl_currentIndex(), true);
    if (KVprj_count() == 0) {
        if (level != 3)
            changeLevel(3);
    } else if (level != 0) {
        changeLevel(0);
    }
    return result;
}

KVresult KestrelvaneModel::duplicateProject(const std::string& name)
{
    KVresult result = KVprj_duplicateCurrent();
    if (result.failed)
        return result;
    sampleCurrent = false;
    if (KVprj* copy = KVprj_current())
        KVutil_copyText(copy->name, name.c_str());
    const int i = KVprj_currentIndex();
    // The copy exists nowhere on disk yet.
    markModified();
    notify([&](KestrelvaneModelListener* l) { l->onProjectDuplicated(i); });
    notify([&](KestrelvaneModelListener* l) { l->onCurrentProjectChanged(i); });
    selectMultisample(KVmsl_currentIndex(), true);
    return result;
}

KVresult KestrelvaneModel::moveProjectUp()
{
    KVresult result = KVprj_moveCurrentUp();
    if (result.failed)
        return result;
    sampleCurrent = false;
    notify([](KestrelvaneModelListener* l) { l->onProjectMovedUp(); });
    return result;
}

KVresult KestrelvaneModel::moveProjectDown()
{
    KVresult result = KVprj_moveCurrentDown();
    if (!result.failed)
        sampleCurrent = false;
    return result;
}

void KestrelvaneModel::notifyProjectRenamed()
{
    notify([](KestrelvaneModelListener* l) { l->onProjectRenamed(); });
}

KVresult KestrelvaneModel::renameProject(const std::string& name)
{
    KVprj* prj = KVprj_current();
    if (!prj)
        return KVresult::fail("No project is selected.");
    if (KVresult busy = busyRefusal(KVprj_currentIndex()); busy.failed)
        return busy;
    char message[KV_MSG_SIZE];
    if (!KVprj_rename(prj, name.c_str(), message, sizeof message))
        return KVresult::fail(message);
    // Files on disk now carry the new name while the saved project still has
    // the old one: only a save makes them agree again.
    markModified();
    notifyProjectRenamed();
    return KVresult::ok();
}

bool KestrelvaneModel::projectRenameReplacesFiles(const std::string& name) const
{
    return KVprj_renameReplacesFiles(KVprj_current(), name.c_str());
}

void KestrelvaneModel::setSemiAutomatic(bool on)
{
    if (on == semiAutomaticFlag)
        return;
    semiAutomaticFlag = on;
    notify([&](KestrelvaneModelListener* l) { l->onSemiAutomaticModeChanged(on); });
}

bool KestrelvaneModel::isSemiAutomatic() const
{
    return semiAutomaticFlag;
}

// ---------------------------------------------------------------------------
// Multisamples

int KestrelvaneModel::multisampleCount() const
{
    return KVmsl_count();
}

int KestrelvaneModel::findMultisample(const char* name) const
{
    return name ? KVmsl_findByName(name) : -1;
}

const KVmsl* KestrelvaneModel::multisample(int index) const
{
    return KVmsl_get(index);
}

const KVmsl* KestrelvaneModel::currentMultisample() const
{
    return KVmsl_current();
}

int KestrelvaneModel::currentMultisampleIndex() const
{
    return KVmsl_currentIndex();
}

void KestrelvaneModel::selectMultisample(int index, bool setLevel)
{
    sampleCurrent = false;
    KVmsl_select(index);
    KVkey_refreshSampleFlags(false);
    KVprj* prj = KVprj_current();
    KVmsl* ms = KVmsl_current();
    if (!prj || !ms) {
        notify([](KestrelvaneModelListener* l) { l->onCurrentMultisampleChanged(-1); });
        return;
    }
    KVmsl_assignKeyZones(prj, ms);
    // Remembered before the views are told, so that they can mark it.
    const int remembered = rememberedKey();
    if (remembered >= 0)
        prj->currentKey = static_cast<int16_t>(remembered);
    // The take is read only where the editor shows it (a call that sets the
    // level leaves the editor's). Elsewhere the previous multisample's take is
    // let go before the views are told: a removed project's slot is taken by
    // the next one, and the old take must not pass for one of its keys.
    const bool show = level == 2 && !setLevel;
    if (!show)
        releaseSample();
    notify([&](KestrelvaneModelListener* l) { l->onCurrentMultisampleChanged(index); });
    if (show)
        showCurrentKey();
    if (setLevel && level != 1 && KVmsl_count() > 0)
        changeLevel(1);
}

KVresult KestrelvaneModel::addMultisample(bool select)
{
    KVresult result = KVmsl_create();
    if (result.failed)
        return result;
    sampleCurrent = false;
    markModified();
    const int i = KVmsl_currentIndex();
    notify([&](KestrelvaneModelListener* l) { l->onMultisampleAdded(i); });
    if (select)
        selectMultisample(i, true);
    return result;
}

KVresult KestrelvaneModel::removeMultisample()
{
    if (KVresult busy = busyRefusal(KVprj_currentIndex()); busy.failed)
        return busy;
    const int i = KVmsl_currentIndex();
    KVresult result = KVmsl_deleteCurrent();
    if (result.failed)
        return result;
    sampleCurrent = false;
    markModified();
    notify([&](KestrelvaneModelListener* l) { l->onMultisampleRemoved(i); });
    selectMultisample(KVmsl_currentIndex(), true);
    if (KVmsl_count() == 0 && level != 0)
        changeLevel(0);
    return result;
}

KVresult KestrelvaneModel::duplicateMultisample(const std::string& name)
{
    if (KVresult busy = busyRefusal(KVprj_currentIndex()); busy.failed)
        return busy;
    KVresult result = KVmsl_duplicateCurrent();
    if (result.failed)
        return result;
    sampleCurrent = false;
    if (KVmsl* copy = KVmsl_current())
        KVutil_copyText(copy->name, name.c_str());
    markModified();
    const int i = KVmsl_currentIndex();
    notify([&](KestrelvaneModelListener* l) { l->onMultisampleDuplicated(i); });
    selectMultisample(i, true);
    return result;
}

KVresult KestrelvaneModel::moveMultisampleUp()
{
    if (KVresult busy = busyRefusal(KVprj_currentIndex()); busy.failed)
        return busy;
    const int before = KVmsl_currentIndex();
    KVresult result = KVmsl_moveCurrentUp();
    if (result.failed)
        return result;
    sampleCurrent = false;
    if (KVmsl_currentIndex() != before)
        markModified();
    notify([](KestrelvaneModelListener* l) { l->onMultisampleMovedUp(); });
    return result;
}

KVresult KestrelvaneModel::moveMultisampleDown()
{
    if (KVresult busy = busyRefusal(KVprj_currentIndex()); busy.failed)
        return busy;
    const int before = KVmsl_currentIndex();
    KVresult result = KVmsl_moveCurrentDown();
    if (result.failed)
        return result;
    sampleCurrent = false;
    if (KVmsl_currentIndex() != before)
        markModified();
    notify([](KestrelvaneModelListener* l) { l->onMultisampleMovedDown(); });
    return result;
}

void KestrelvaneModel::notifyMultisampleDevicesChanged()
{
    // Callers have written the devices into the records.
    markModified();
    notify([](KestrelvaneModelListener* l) { l->onMultisampleDevicesChanged(); });
}

KVresult KestrelvaneModel::renameMultisample(const std::string& name)
{
    KVprj* prj = KVprj_current();
    KVmsl* ms = KVmsl_current();
    if (!prj || !ms)
        return KVresult::fail("No multisample is selected.");
    if (KVresult busy = busyRefusal(KVprj_currentIndex()); busy.failed)
        return busy;
    char message[KV_MSG_SIZE];
    if (!KVmsl_rename(prj, ms, name.c_str(), message, sizeof message))
        return KVresult::fail(message);
    markModified();
    selectMultisample(KVmsl_currentIndex(), true);
    return KVresult::ok();
}

bool KestrelvaneModel::multisampleNameReplacesFiles(const std::string& name) const
{
    return KVmsl_renameReplacesFiles(KVprj_current(), KVmsl_current(), name.c_str());
}

KVresult KestrelvaneModel::copyKeySampleFiles(const std::string& multisampleName)
{
    KVprj* prj = KVprj_current();
    KVmsl* ms = KVmsl_current();
    if (!prj || !ms)
        return KVresult::fail("No multisample is selected.");
    if (KVresult busy = busyRefusal(KVprj_currentIndex()); busy.failed)
        return busy;
    char message[KV_MSG_SIZE];
    if (!KVmsl_copyKeySampleFiles(prj, ms, multisampleName.c_str(), message, sizeof message))
        return KVresult::fail(message);
    return KVresult::ok();
}

// ---------------------------------------------------------------------------
// Keys

const KVmsl_key* KestrelvaneModel::currentKeySamples() const
{
    return KVmsl_currentKeys();
}

void KestrelvaneModel::setKeySelected(int key, bool selected)
{
    KVmsl* ms = KVmsl_current();
    if (!ms || key < 0 || key >= KV_KEYS || (ms->keys[key].selected != 0) == selected)
        return;
    KVkey_setSelected(static_cast<unsigned>(key), selected);
    if ((ms->keys[key].selected != 0) != selected)
        return; // beyond the key range
    notify([&](KestrelvaneModelListener* l) { l->onKeyRecordChanged(key); });
}

void KestrelvaneModel::selectKeysByStep(int step)
{
    KVkey_selectEveryNth(step);
    notify([&](KestrelvaneModelListener* l) { l->onKeysSelectedByStep(step); });
}

void KestrelvaneModel::selectKeys(KeySelection how, int step)
{
    if (!KVmsl_current())
        return;
    switch (how) {
    case KeySelection::AllInRange: KVkey_selectAllInRange(); break;
    case KeySelection::None: KVkey_deselectAll(); break;
    case KeySelection::InvertInRange: KVkey_invertSelectionInRange(); break;
    case KeySelection::EveryNth:
        if (step >= 1)
            KVkey_selectEveryNth(step);
        break;
    }
}

namespace {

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

namespace {

// The take's frames as its header claims them; when its header is refused,
// its size in bytes, as many frames as it could hold (the reader then names
// the fault, a large file's on a job, as its read would).
long long takeFrames(const char* path)
{
    int32_t frames = 0;
    char error[KV_MSG_SIZE];
    if (KVwav_readInfo(path, nullptr, nullptr, nullptr, nullptr, &frames, error))
        return frames;
    struct stat st;
    return ::stat(KVutil_localPath(path).c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

} // namespace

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
        if (!readsAtOnce(takeFrames(path))) {
            readTakeAsJob(key, path, stamp, setLevel);
            return true;
        }
    }
    KVtakeRead take;
    const KVresult loaded = alreadyLoaded ? KVresult::ok() : KVkey_readTake(path, &take);
    if (!alreadyLoaded && !loaded.failed)
        KVkey_installTake(sample, std::move(take));
    return takeArrived(key, path, stamp, setLevel, loaded);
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
    auto start = [this, key, path, stamp, setLevel, generation, project, layer, layerName] {
        auto take = std::make_shared<KVtakeRead>();
        auto result = std::make_shared<KVresult>();
        auto* read = new KVjob();
        takeRead = read;
        QObject::connect(read, &KVjob::progress, read, [this, key, generation](float fraction, unsigned, const QString&) {
            if (generation == takeReadGeneration)
                notify([&](KestrelvaneModelListener* l) { l->onKeySampleLoading(key, fraction); });
        });
        QObject::connect(read, &KVjob::finished, read,
                         [this, read, key, path, stamp, setLevel, generation, project, layer, layerName, take,
                          result](KVjobOutcome outcome, const QString& message) {
                             read->deleteLater();
                             if (takeRead == read)
                                 takeRead = nullptr;
                             // Another key chosen, the take let go, or the
                             // multisample it belongs to no longer current.
                             const bool wanted = generation == takeReadGeneration &&
                                                 outcome != KVjobOutcome::Cancelled && KVmsl_current() == layer &&
                                                 layerName == layer->name &&
                                                 projectId(KVprj_currentIndex()) == project;
                             // Handed over before a read chosen while this one
                             // was stopping starts: that read settles the
                             // letting-go thread first, so the two takes are
                             // never in memory together.
                             if (!wanted)
                                 letGoThread.letGo(std::move(take->display));
                             if (queuedTakeRead) {
                                 std::function<void()> next = std::move(queuedTakeRead);
                                 queuedTakeRead = nullptr;
                                 next();
                             }
                             if (generation != takeReadGeneration || outcome == KVjobOutcome::Cancelled)
                                 return;
                             takeReadStamp.clear();
                             takeReadLayer = nullptr;
                             if (!wanted)
                                 return;
                             if (!result->failed)
                                 KVkey_installTake(sample, std::move(*take));
                             takeArrived(key, path.c_str(), stamp, setLevel,
                                         outcome == KVjobOutcome::Done ? *result : KVresult::fail(message.toStdString()));
                         });
        const bool started = read->start([this, path, take, result](std::string*) {
            // The two takes are never in memory together: the one let go
            // is freed first.
            letGoThread.settle();
            *result = KVkey_readTake(path.c_str(), take.get());
            return KVprogress_isCancelled() ? KVjobOutcome::Cancelled : KVjobOutcome::Done;
        });
        if (!started) {
            // No thread for it: told as a read that failed, as the job would.
            takeRead = nullptr;
            read->release();
            takeReadStamp.clear();
            takeReadLayer = nullptr;
            takeArrived(key, path.c_str(), stamp, setLevel, KVresult::fail("not enough memory"));
        }
    };
    if (takeRead)
        queuedTakeRead = std::move(start);
    else
        start();
    notify([&](KestrelvaneModelListener* l) { l->onKeySampleLoading(key, 0.0f); });
}

long long KestrelvaneModel::takeReadAtOnceFrames()
{
    return kTakeReadAtOnceFrames;
}

bool KestrelvaneModel::isTakeLoading() const
{
    return (takeRead || queuedTakeRead) && !takeReadStamp.empty();
}

void KestrelvaneModel::announceKeyChanged(int key)
{
    const KVmsl* ms = KVmsl_current();
    if (!ms || key < 0 || key >= KV_KEYS)
        return;
    // The stamp check in selectKey reads the take only when its file changed.
    if (loadedKey() == &ms->keys[key] && ms->keys[key].hasSample)
        selectKey(key, false);
    notify([&](KestrelvaneModelListener* l) { l->onKeyRecordChanged(key); });
}

const KVsample* KestrelvaneModel::currentSample() const
{
    return sample;
}

KVmsl_key* KestrelvaneModel::loadedKey() const
{
    if (!sampleCurrent || !sample->data || !sample->keyRecord() || sample->key >= static_cast<uint32_t>(KV_KEYS))
        return nullptr;
    // The records may also have been shifted by an engine call that bypassed
    // the facade; the address tells.
    KVmsl_key* keys = KVmsl_currentKeys();
    if (!KVprj_current() || !keys || sample->keyRecord() != &keys[sample->key])
        return nullptr;
    return sample->keyRecordForEdit();
}

// ---------------------------------------------------------------------------
// Devices and channels

void KestrelvaneModel::setAudioOutDevice(const std::string& name)
{
    // Kept cut as the device table's names are, and compared after the cut,
    // so a longer name does not notify on every call. Choosing the current
    // device again while no output stream runs (its open failed) notifies once
    // more, so the audio bridge tries to open it again.
    char kept[sizeof(KVaudioOutDevice::name)];
    KVutil_copyText(kept, name.c_str());
    if (audioOutDevice() == kept && KVaudio_getRecorder()->outputRunning)
        return;
    audioOutDeviceName = kept;
    noAudioOutTold = false;
    const std::string notified = audioOutDeviceName;
    notify([&](KestrelvaneModelListener* l) { l->onAudioOutDeviceChanged(notified); });
    // The audio bridge has opened the chosen output by now.
    if (KVaudio_getRecorder()->outputRunning)
        setStatusState(StatusState::AudioOut, std::string());
}

std::string KestrelvaneModel::audioOutDevice() const
{
    // Until a device is chosen, the first output of the start-up's table.
    if (audioOutDeviceName.empty() && g_audioOutDevices && g_audioOutCount > 0)
        return g_audioOutDevices[0].name;
    return audioOutDeviceName;
}

void KestrelvaneModel::setAudioInChannelLeft(const std::string& channel)
{
    if (channel == leftChannelName)
        return;
    leftChannelName = channel;
    notify([&](KestrelvaneModelListener* l) { l->onAudioInChannelLeftChanged(channel); });
}

void KestrelvaneModel::setAudioInChannelRight(const std::string& channel)
{
    if (channel == rightChannelName)
        return;
    rightChannelName = channel;
    notify([&](KestrelvaneModelListener* l) { l->onAudioInChannelRightChanged(channel); });
}

// ---------------------------------------------------------------------------
// MIDI

void KestrelvaneModel::setMidiInDevice(const std::string& name)
{
    notify([&](KestrelvaneModelListener* l) { l->onMidiInDeviceChanged(name); });
}

void KestrelvaneModel::setMidiController(int controller, bool active, int value)
{
    KVmsl* ms = KVmsl_current();
    if (!ms)
        return;
    const int entry = KVmsl_controllerIndex(controller);
    if (entry >= 0) {
        if ((ms->controllers[entry].active != 0) != active || ms->controllers[entry].value != value)
            markModified();
        ms->controllers[entry].active = active ? 1 : 0;
        ms->controllers[entry].value = static_cast<int16_t>(value);
    }
    notify([&](KestrelvaneModelListener* l) { l->onMidiControllerChanged(controller, active, value); });
}

void KestrelvaneModel::sendMidi(const unsigned char* bytes, size_t length, int reserved)
{
    notify([&](KestrelvaneModelListener* l) { l->onSendMidi(bytes, length, reserved); });
}

void KestrelvaneModel::sendControllerReset()
{
    notify([](KestrelvaneModelListener* l) { l->onSendControllerReset(); });
}

void KestrelvaneModel::setMidiRecording(bool on)
{
    midiRecordingFlag = on;
    notify([&](KestrelvaneModelListener* l) { l->onMidiRecordingChanged(on); });
}

bool KestrelvaneModel::isMidiRecording() const
{
    return midiRecordingFlag;
}

void KestrelvaneModel::notifyFilesDropped(int key, const std::vector<std::string>& files)
{
    notify([&](KestrelvaneModelListener* l) { l->onSampleFilesDropped(key, files); });
}

// ---------------------------------------------------------------------------
// Typed parameter setters

void KestrelvaneModel::markRecordParameter(const std::string& name, bool found, bool changed)
{
    // "msl_" names address the current multisample, which the project file
    // keeps; the settings block ("prefs_") lives outside every project.
    if (found && changed && name.find("msl_") != std::string::npos)
        markModified();
}

void KestrelvaneModel::setDoubleParameter(const std::string& name, double value)
{
    bool found = false;
    const double old = KVparam_getDouble(name, found);
    KVparam_setDouble(name, value, found);
    markRecordParameter(name, found, std::memcmp(&old, &value, sizeof value) != 0);
    notify([&](KestrelvaneModelListener* l) { l->onDoubleParameterChanged(name, old, value); });
}

void KestrelvaneModel::setIntParameter(const std::string& name, int value)
{
    bool found = false;
    const int old = KVparam_getInt(name, found);
    KVparam_setInt(name, value, found);
    markRecordParameter(name, found, old != value);
    notify([&](KestrelvaneModelListener* l) { l->onIntParameterChanged(name, old, value); });
}

void KestrelvaneModel::setLongParameter(const std::string& name, int32_t value)
{
    bool found = false;
    const int32_t old = KVparam_getLong(name, found);
    KVparam_setLong(name, value, found);
    markRecordParameter(name, found, old != value);
    notify([&](KestrelvaneModelListener* l) { l->onLongParameterChanged(name, old, value); });
}

void KestrelvaneModel::setShortParameter(const std::string& name, int16_t value)
{
    bool found = false;
    const int16_t old = KVparam_getShort(name, found);
    KVparam_setShort(name, value, found);
    markRecordParameter(name, found, old != value);
    notify([&](KestrelvaneModelListener* l) { l->onShortParameterChanged(name, old, value); });
}

void KestrelvaneModel::setCharParameter(const std::string& name, int8_t value)
{
    bool found = false;
    const int8_t old = static_cast<int8_t>(KVparam_getChar(name, found));
    KVparam_setChar(name, static_cast<uint8_t>(value), found);
    markRecordParameter(name, found, old != value);
    notify([&](KestrelvaneModelListener* l) { l->onCharParameterChanged(name, old, value); });
}

void KestrelvaneModel::setStringParameter(const std::string& name, const std::string& value)
{
    bool found = false;
    const std::string old = KVparam_getString(name, found);
    KVparam_setString(name, value, found);
    bool stillFound = false;
    markRecordParameter(name, found, KVparam_getString(name, stillFound) != old);
    // The listener's parameters are by value: each gets its own copies.
    notify([&](KestrelvaneModelListener* l) { l->onStringParameterChanged(name, old, value); });
}

std::string KestrelvaneModel::stringParameter(const std::string& name) const
{
    bool found = false;
    return KVparam_getString(name, found);
}

void KestrelvaneModel::restoreSettings(const KVprefs& saved)
{
    struct Value {
        double d = 0;
        int32_t l = 0;
        int16_t s = 0;
        uint8_t c = 0;
        std::string t;
    };
    auto read = [](const KVparamName& p) {
        bool found = false;
        Value v;
        if (std::strcmp(p.type, "double") == 0)
            v.d = KVparam_getDouble(p.name, found);
        else if (std::strcmp(p.type, "long") == 0)
            v.l = KVparam_getLong(p.name, found);
        else if (std::strcmp(p.type, "short") == 0)
            v.s = KVparam_getShort(p.name, found);
        else if (std::strcmp(p.type, "char") == 0)
            v.c = KVparam_getChar(p.name, found);
        else if (std::strcmp(p.type, "string") == 0)
            v.t = KVparam_getString(p.name, found);
        return v;
    };
    const std::vector<KVparamName> names = KVparam_prefsNames();
    std::vector<Value> changed;
    changed.reserve(names.size());
    for (const KVparamName& p : names)
        changed.push_back(read(p));
    // The MIDI input thread reads two fields meanwhile: they are stored
    // atomically and the bytes around them copied.
    const size_t channelAt = offsetof(KVprefs, MIDIinChannel);
    const size_t after = offsetof(KVprefs, MIDIthru) + sizeof saved.MIDIthru;
    static_assert(offsetof(KVprefs, MIDIthru) == offsetof(KVprefs, MIDIinChannel) + sizeof saved.MIDIinChannel,
                  "the two fields lie side by side");
    std::memcpy(&g_prefs, &saved, channelAt);
    std::memcpy(reinterpret_cast<char*>(&g_prefs) + after, reinterpret_cast<const char*>(&saved) + after,
                sizeof g_prefs - after);
    KVprefs_setMidiInChannel(saved.MIDIinChannel);
    KVprefs_setMidiThru(saved.MIDIthru);
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i].name;
        const char* type = names[i].type;
        const Value was = changed[i];
        const Value now = read(names[i]);
        if (std::strcmp(type, "double") == 0 && std::memcmp(&was.d, &now.d, sizeof now.d) != 0)
            notify([&](KestrelvaneModelListener* l) { l->onDoubleParameterChanged(name, was.d, now.d); });
        else if (std::strcmp(type, "long") == 0 && was.l != now.l)
            notify([&](KestrelvaneModelListener* l) { l->onLongParameterChanged(name, was.l, now.l); });
        else if (std::strcmp(type, "short") == 0 && was.s != now.s)
            notify([&](KestrelvaneModelListener* l) { l->onShortParameterChanged(name, was.s, now.s); });
        else if (std::strcmp(type, "char") == 0 && was.c != now.c)
            notify([&](KestrelvaneModelListener* l) {
                l->onCharParameterChanged(name, static_cast<int8_t>(was.c), static_cast<int8_t>(now.c));
            });
        else if (std::strcmp(type, "string") == 0 && was.t != now.t)
            notify([&](KestrelvaneModelListener* l) { l->onStringParameterChanged(name, was.t, now.t); });
    }
}

// ---------------------------------------------------------------------------
// Jobs

KVjob* KestrelvaneModel::startJob(std::function<KVjobOutcome(std::string* message)> work,
                                  std::function<void(KVjobOutcome outcome, const QString& message)> ended,
                                  uint64_t project)
{
    if (job || !work)
        return nullptr;
    job = new KVjob();
    jobProject = project;
    KVjob* started = job;
    QObject::connect(started, &KVjob::finished, started,
                     [this, started, ended = std::move(ended)](KVjobOutcome outcome, const QString& message) {
                         job = nullptr;
                         jobProject = 0;
                         started->release();
                         notify([](KestrelvaneModelListener* l) { l->onJobRunningChanged(false); });
                         if (ended)
                             ended(outcome, message);
                     });
    if (!started->start(std::move(work))) {
        // No thread for it: nothing runs, and no end will come.
        job = nullptr;
        jobProject = 0;
        started->release();
        return nullptr;
    }
    notify([](KestrelvaneModelListener* l) { l->onJobRunningChanged(true); });
    return started;
}

uint64_t KestrelvaneModel::projectId(int index) const
{
    return KVprj_id(index);
}

int KestrelvaneModel::projectIndexOfId(uint64_t id) const
{
    return KVprj_indexOfId(id);
}

KVjob* KestrelvaneModel::startJobOnProject(uint64_t projectId, int multisample, JobResult keeps, ProjectWork work,
                                           ProjectEnded ended, bool* noMemory)
{
    if (noMemory)
        *noMemory = false;
    const int index = KVprj_indexOfId(projectId);
    if (job || !work || index < 0)
        return nullptr;
    std::shared_ptr<KVprj> after = KVprj_copyOf(KVprj_get(index));
    std::shared_ptr<KVprj> before = keeps == JobResult::KeyRecords ? KVprj_copyOf(KVprj_get(index)) : after;
    if (!before || !after) {
        if (noMemory)
            *noMemory = true;
        return nullptr;
    }
    // Set before the job can end: its end arrives through the event queue.
    auto self = std::make_shared<KVjob*>(nullptr);
    // Filled by the worker, read here once the job has ended.
    auto written = std::make_shared<std::vector<KVkeyRef>>();
    *self = startJob(
        [after, multisample, written, work = std::move(work)](std::string* message) {
            // The key files as they were, looked at on the worker: the files a
            // job writes stay written whatever becomes of the records.
            const std::vector<KeyFileStamp> was = keyFileStamps(*after, multisample);
            const KVjobOutcome outcome = work(after.get(), message);
            *written = writtenKeyFiles(was);
            return outcome;
        },
        [this, self, projectId, multisample, keeps, before, after, written,
         ended = std::move(ended)](KVjobOutcome outcome, const QString& message) {
            const int now = KVprj_indexOfId(projectId);
            if (now < 0) {
                notifyStatusMessage(droppedResultText(**self));
                // The window's own line on the job would hide this one.
                (*self)->setQuiet(true);
            } else {
                std::vector<int> shownKeys;
                const bool changed =
                    keeps == JobResult::KeyRecords && applyKeyRecords(now, multisample, *before, *after, &shownKeys);
                const KVmsl* shown = now == KVprj_currentIndex() ? KVmsl_current() : nullptr;
                for (const KVkeyRef& ref : *written)
                    if (shown && ref.multisample == shown->name)
                        shownKeys.push_back(ref.key);
                if (!written->empty())
                    markProjectModified(now);
                // What a Discard keeps with the files: what the job made of
                // their records, never an edit made before or meanwhile.
                keepJobRecords(projectId, *written, *before, *after);
                // A key written anew holds no unfinished take any more.
                for (const KVkeyRef& ref : *written)
                    setTakeUnfinished(projectId, ref, false);
                if (changed)
                    notify([](KestrelvaneModelListener* l) { l->onKeySamplesChanged(); });
                std::sort(shownKeys.begin(), shownKeys.end());
                shownKeys.erase(std::unique(shownKeys.begin(), shownKeys.end()), shownKeys.end());
                for (int key : shownKeys)
                    announceKeyChanged(key);
            }
            if (ended)
                ended(outcome, message, now, *after);
        },
        projectId);
    // None running, yet none started: its thread could not start.
    if (!*self && noMemory)
        *noMemory = true;
    return *self;
}

void KestrelvaneModel::keepJobRecords(uint64_t projectId, const std::vector<KVkeyRef>& written, const KVprj& before,
                                      const KVprj& after)
{
    const int count = std::max(0, std::min<int>(after.multisampleCount, KV_MAX_MULTISAMPLES));
    // One copy of each layer as this job left it, shared by its keys.
    std::map<std::string, std::shared_ptr<const KVmsl>> layers;
    for (const KVkeyRef& ref : written) {
        int m = 0;
        while (m < count && std::strncmp(after.multisamples[m].name, ref.multisample.c_str(), KV_NAME_SIZE) != 0)
            ++m;
        if (m == count || ref.key < 0 || ref.key >= KV_KEYS)
            continue;
        std::shared_ptr<const KVmsl>& copy = layers[ref.multisample];
        if (!copy)
            copy = std::make_shared<const KVmsl>(after.multisamples[m]);
        keepJobRecord(projectId, ref, before.multisamples[m].keys[ref.key], after.multisamples[m].keys[ref.key], copy,
                      false);
    }
}

void KestrelvaneModel::keepJobRecord(uint64_t projectId, const KVkeyRef& ref, const KVmsl_key& before,
                                     const KVmsl_key& after, const std::shared_ptr<const KVmsl>& layer, bool onlyKept)
{
    // Only a layer the project still holds under that name is the one written.
    const KVprj* project = KVprj_get(KVprj_indexOfId(projectId));
    if (!project || ref.key < 0 || ref.key >= KV_KEYS)
        return;
    const int count = std::max(0, std::min<int>(project->multisampleCount, KV_MAX_MULTISAMPLES));
    int m = 0;
    while (m < count && std::strncmp(project->multisamples[m].name, ref.multisample.c_str(), KV_NAME_SIZE) != 0)
        ++m;
    if (m == count)
        return;
    std::vector<KVkeptKeyRecord>& kept = writtenKeys[projectId];
    auto same = std::find_if(kept.begin(), kept.end(), [&](const KVkeptKeyRecord& k) {
        return k.ref.key == ref.key && k.ref.multisample == ref.multisample;
    });
    if (same == kept.end()) {
        if (onlyKept)
            return;
        // A key written but left as it was keeps nothing: the saved record stays.
        kept.push_back(KVkeptKeyRecord{ref, KVmsl_key{}, {}, nullptr});
        same = kept.end() - 1;
    }
    KVprj_keepChangedKeyFields(&*same, before, after);
    same->layer = layer;
}

std::string KestrelvaneModel::runningJobName() const
{
    if (!job)
        return std::string();
    return job->title().isEmpty() ? std::string("An operation") : job->title().toStdString();
}

KVresult KestrelvaneModel::busyRefusal(int index) const
{
    if (!isProjectBusy(index))
        return KVresult::ok();
    const KVprj* busy = KVprj_get(index);
    return KVresult::fail(runningJobName() + " is working on the project \""
                          + KVutil_fromRecordText(busy->name, sizeof busy->name).toStdString()
                          + "\". Wait until it has ended, or cancel it, and try again.");
}

bool KestrelvaneModel::isJobRunning() const
{
    return job != nullptr;
}

KVjob* KestrelvaneModel::runningJob() const
{
    return job;
}

bool KestrelvaneModel::applyKeyRecords(int projectIndex, int multisample, const KVprj& before, const KVprj& after,
                                       std::vector<int>* currentKeys)
{
    KVprj* project = KVprj_get(projectIndex);
    if (!project)
        return false;
    const KVmsl* shown = projectIndex == KVprj_currentIndex() ? KVmsl_current() : nullptr;
    bool changed = false;
    const int count = std::max(0, std::min<int>(after.multisampleCount, KV_MAX_MULTISAMPLES));
    for (int m = 0; m < count && m < project->multisampleCount; ++m) {
        if (multisample >= 0 && m != multisample)
            continue;
        KVmsl& target = project->multisamples[m];
        // A layer moved or renamed meanwhile is not the one the job worked on.
        if (std::strncmp(target.name, after.multisamples[m].name, sizeof target.name) != 0)
            continue;
        for (int k = 0; k < KV_KEYS; ++k) {
            const KVmsl_key& was = before.multisamples[m].keys[k];
            const KVmsl_key& now = after.multisamples[m].keys[k];
            if (std::memcmp(&was, &now, sizeof now) != 0) {
                target.keys[k] = now;
                changed = true;
                if (currentKeys && &target == shown)
                    currentKeys->push_back(k);
            }
        }
        // A job that widened the key range (an import onto keys outside it)
        // widens it here too; edges the user moved meanwhile are otherwise kept.
        const KVmsl& was = before.multisamples[m];
        const KVmsl& now = after.multisamples[m];
        if (now.KBrangeIn < was.KBrangeIn && now.KBrangeIn < target.KBrangeIn) {
            target.KBrangeIn = now.KBrangeIn;
            changed = true;
        }
        if (now.KBrangeOut > was.KBrangeOut && now.KBrangeOut > target.KBrangeOut) {
            target.KBrangeOut = now.KBrangeOut;
            changed = true;
        }
    }
    if (changed)
        markProjectModified(projectIndex);
    return changed;
}
