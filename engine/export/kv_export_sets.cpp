// WAV and AIFF sets: one file per exported key sample, named from the user's
// template, in one folder.
#include "kv_export.h"

#include "kv_aiff.h"
#include "kv_export_estimate.h"
#include "kv_filesystem.h"
#include "kv_util.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// The job both set writers share: the names of all keys are checked before
// anything is rendered, so an unusable name stops the export before its first
// file rather than halfway.
KVexportJob setJob(const char* prefix, const char* nameTemplate, KVprj* project, ExportSettings word, bool loopOnly,
                   KVnameRule rule = KVnameRule::Plain)
{
    KVexportJob job;
    job.prefix = prefix;
    job.project = project;
    job.settings = word;
    job.loopOnly = loopOnly;
    job.checkKey = [=](const KVexportKey& key, char* message) {
        std::string name;
        return KVexport_fileName(project, key.multisample, key.key, nameTemplate, prefix, &name, message, rule);
    };
    return job;
}

// ASCII letters folded, as FAT and exFAT compare names (their folding of other
// letters is left to the card).
std::string foldedCase(std::string name)
{
    for (char& c : name)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return name;
}

bool missingArguments(const char* prefix, const char* folder, const char* nameTemplate, KVprj* project,
                      char* message)
{
    if (message)
        message[0] = '\0';
    if (folder && nameTemplate && project && message)
        return false;
    if (message)
        KVutil_formatText(message, KV_MSG_SIZE, "%sillegal pointer (==NULL)", prefix);
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// WAV.

namespace {

// The note of a key with its "smpl" chunk, staged (written, its sync left to
// the caller) or written whole.
int32_t keyWav(KVsafeFile* staged, const std::string& path, const KVexportKey& key, char* message)
{
    uint8_t smpl[KV_SMPL_CHUNK_SIZE];
    KVwav_initSmplChunk(smpl, &key.format, key.key, key.loopStart, key.loopEnd);
    const uint32_t bytes = static_cast<uint32_t>(key.noteBytes);
    return staged ? KVwav_stageFile(staged, path.c_str(), &key.format, key.note, bytes, smpl, sizeof smpl, nullptr,
                                    0, message, false)
                  : KVwav_writeFile(path.c_str(), &key.format, key.note, bytes, smpl, sizeof smpl, nullptr, 0,
                                    message);
}

// A key's file staged under its temporary name, synced by a SyncQueue thread.
struct StagedWav {
    KVsafeFile file;
    std::mutex lock;
    std::condition_variable changed;
    bool synced = false; // the sync has run, well or not

    // Waits for the sync; the file is the caller's again afterwards.
    void waitForSync()
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [this] { return synced; });
    }
};

// Threads that sync the staged files while the workers that wrote them go on
// rendering: a worker waiting for the disk would leave its core idle, and
// most of a file's time is that wait. Files still queued when the export ends
// (a cancel, a failure) are dropped unsynced, which removes them.
class SyncQueue {
public:
    explicit SyncQueue(int threads)
    {
        for (int t = 0; t < threads; ++t) {
            try {
                threads_.emplace_back([this] { run(); });
            } catch (const std::system_error&) {
                break; // fewer threads; with none, add() syncs on the caller's
            }
        }
    }
    ~SyncQueue()
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stop_ = true;
            queued_.clear();
        }
        wake_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }
    void add(const std::shared_ptr<StagedWav>& staged)
    {
        if (threads_.empty()) {
            sync(staged.get());
            return;
        }
        {
            std::lock_guard<std::mutex> guard(lock_);
            queued_.push_back(staged);
        }
        wake_.notify_one();
    }

private:
    static void sync(StagedWav* staged)
    {
        staged->file.sync(); // a failure stays in the file for its commit to report
        {
            std::lock_guard<std::mutex> guard(staged->lock);
            staged->synced = true;
        }
        staged->changed.notify_all();
    }
    void run()
    {
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            wake_.wait(guard, [this] { return stop_ || !queued_.empty(); });
            if (stop_)
                return;
            std::shared_ptr<StagedWav> next = std::move(queued_.front());
            queued_.pop_front();
            guard.unlock();
            sync(next.get());
            next.reset(); // dropped here when its key was dropped meanwhile
            guard.lock();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<StagedWav>> queued_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

// Room on the folder's volume for the files staged ahead of the writer.
// A staged file sits beside the file it replaces until the writer's turn
// renames it, so staging as far ahead as the workers get would take room an
// export that fits needs. The writer needs room beside the files there for
// the largest file of the set, which it may reach unstaged, and for what the
// keys it has not yet written or seen staged add to the folder. A key is
// staged only while the volume keeps that room beside it, so a set that fits
// one file at a time is written whatever the order of its sizes.
class StagingRoom {
public:
    explicit StagingRoom(std::string folder)
        : folder_(std::move(folder)), block_(KVutil_volumeBlockSize(folder_.c_str()))
    {
    }
    // The whole set, before any key is staged. Without it the room kept is
    // for the largest file offered so far.
    void plan(const KVexportSetPlan& set)
    {
        std::lock_guard<std::mutex> guard(lock_);
        largest_ = static_cast<int64_t>(set.largest);
        for (const KVexportSetFile& f : set.files) {
            growth_[{f.multisample, f.key}] += static_cast<int64_t>(f.growth);
            pending_ += static_cast<int64_t>(f.growth);
        }
    }
    // Counts the key's file as taken when it fits with that room to spare;
    // with the free space unknown, every file does.
    bool take(const KVexportKey& key)
    {
        const int64_t bytes = onVolume(key);
        std::lock_guard<std::mutex> guard(lock_);
        largest_ = std::max(largest_, bytes);
        const int64_t free = KVutil_freeSpace(folder_.c_str());
        if (free >= 0 && free - promised_ - bytes < largest_ + pending_ - growthOf(key))
            return false;
        promised_ += bytes;
        return true;
    }
    // The file taken for is written under its temporary name, or never will
    // be: the free space shows it.
    void settle(const KVexportKey& key, bool staged)
    {
        std::lock_guard<std::mutex> guard(lock_);
        promised_ -= onVolume(key);
        if (staged)
            pending_ -= growthOf(key);
    }
    // The writer wrote the key whole in its turn.
    void written(const KVexportKey& key)
    {
        std::lock_guard<std::mutex> guard(lock_);
        pending_ -= growthOf(key);
    }

private:
    // What the key's file takes on the volume, as the set's plan counts it.
    int64_t onVolume(const KVexportKey& key) const
    {
        const uint64_t file = KVwav_fileBytes(static_cast<uint32_t>(std::max(0, key.noteBytes)), KV_SMPL_CHUNK_SIZE);
        return static_cast<int64_t>(KVutil_bytesOnVolume(file, block_));
    }

    int64_t growthOf(const KVexportKey& key) const
    {
        const auto found = growth_.find({key.multisample, key.key});
        return found == growth_.end() ? 0 : found->second;
    }

    std::mutex lock_;
    const std::string folder_;
    const int64_t block_;
    int64_t promised_ = 0; // taken for files not yet written
    int64_t largest_ = 0;
    std::map<std::pair<int, int>, int64_t> growth_; // by multisample and key
    int64_t pending_ = 0; // the growth of keys neither written nor staged
};

// What the set needs of the free space, counted as the export command's own
// check counts it, against what the folder's volume has: a set that cannot
// fit is refused before anything is written. With the free space unknown, or
// a take that cannot be read (the export names it in its turn), nothing is
// refused and no plan is made.
bool roomForSet(const char* prefix, const char* folder, const char* nameTemplate, const char* extension,
                KVnameRule rule, const KVexportJob& job, KVexportSetPlan* plan, char* message)
{
    *plan = KVexportSetPlan();
    const int64_t free = KVutil_freeSpace(folder);
    if (free < 0)
        return true;
    KVexportEstimate estimate;
    estimate.multisamples = job.multisamples;
    estimate.loopOnly = job.loopOnly;
    if (!KVexport_planSet(job.project, job.settings, estimate, folder, nameTemplate, extension, rule, plan))
        return true;
    if (static_cast<uint64_t>(free) >= plan->needed)
        return true;
    KVutil_formatText(message, KV_MSG_SIZE,
                      "%sSorry! Not enough space available for export. Aborting!\n\n"
                      "The export needs %.1f MiB of free space in \"%s\"; %.1f MiB are free.",
                      prefix, static_cast<double>(plan->needed) / 1048576.0, folder,
                      static_cast<double>(free) / 1048576.0);
    return false;
}

} // namespace

bool KVexport_writeKeyWav(const std::string& path, const KVexportKey& key, char* message)
{
    return keyWav(nullptr, path, key, message) != 0;
}

KVexportResult KVexport_WavFiles(const char* folder, const char* nameTemplate, KVprj* project,
                                 const std::vector<int>& multisamples, ExportSettings word, bool loopOnly,
                                 char* message, KVnameRule rule)
{
    static const char prefix[] = "KVexport_WavFiles():\n\n";
    if (missingArguments(prefix, folder, nameTemplate, project, message))
        return KVexportResult::Failed;
    KVexportJob job = setJob(prefix, nameTemplate, project, word, loopOnly, rule);
    job.multisamples = multisamples;
    auto nameOf = [&](const KVexportKey& key) {
        return KVexport_expandNameTemplate(project, key.multisample, key.key, nameTemplate, rule);
    };
    auto pathOf = [&](const KVexportKey& key) { return KVexport_filePath(folder, nameOf(key), ".wav"); };
    // Each file is written under its temporary name on the worker that
    // rendered it, synced by the sync queue, and renamed into place in key
    // order once synced; the folder is synced once for the batch. A name that two keys share is written whole
    // in its turn, the later key replacing the earlier as it always did.
    std::map<std::string, int> uses;
    // On a card: the name each card name was made from, and its key.
    std::map<std::string, std::pair<std::string, int>> cardNames;
    const auto checkName = job.checkKey;
    job.checkKey = [&](const KVexportKey& key, char* text) {
        ++uses[pathOf(key)];
        if (!checkName(key, text))
            return false;
        if (rule == KVnameRule::Plain)
            return true;
        const std::string plain = KVexport_expandNameTemplate(project, key.multisample, key.key, nameTemplate);
        const std::string name = nameOf(key);
        const auto seen = cardNames.emplace(foldedCase(name), std::make_pair(plain, key.key));
        if (seen.second || seen.first->second.first == plain)
            return true;
        KVutil_formatText(text, KV_MSG_SIZE,
                          "%sKey %d and Key %d get the same file name \"%s.wav\" on the card "
                          "(its file system cannot hold every character and length of their names).\n"
                          "Please change their names or the naming scheme.",
                          prefix, seen.first->second.second, key.key, name.c_str());
        return false;
    };
    // What killed writers left beside the files is cleared in one look at the
    // folder before the first file is staged, not once per file.
    std::once_flag leftoversCleared;
    StagingRoom room(folder);
    job.checkAll = [&](char* text) {
        KVexportSetPlan plan;
        if (!roomForSet(prefix, folder, nameTemplate, ".wav", rule, job, &plan, text))
            return false;
        room.plan(plan);
        return true;
    };
    SyncQueue syncQueue(KVexport_threadCount());
    job.stageKey = [&](KVexportKey& key) {
        const std::string path = pathOf(key);
        const auto counted = uses.find(path);
        if (counted == uses.end() || counted->second != 1)
            return;
        std::call_once(leftoversCleared, [&] {
            std::vector<std::string> targets;
            for (const auto& use : uses)
                targets.push_back(use.first);
            KVsafeFile_clearLeftoversOf(targets);
        });
        // Left to the writer, which writes it whole in its turn.
        if (!room.take(key))
            return;
        auto staged = std::make_shared<StagedWav>();
        staged->file.setLeftoversCleared(true);
        char ignored[KV_MSG_SIZE];
        const bool written = keyWav(&staged->file, path, key, ignored) != 0;
        room.settle(key, written);
        if (!written)
            return;
        syncQueue.add(staged);
        key.staged = staged;
    };
    std::set<std::string> unsynced; // folders that hold renames not yet synced
    std::string lastRenamed;
    job.writeKey = [&](KVexportKey& key, char* text) {
        const std::string path = pathOf(key);
        auto* staged = static_cast<StagedWav*>(key.staged.get());
        if (!staged) {
            const bool written = KVexport_writeKeyWav(path, key, text);
            room.written(key);
            return written;
        }
        staged->waitForSync();
        if (!KVwav_commitStaged(&staged->file, path.c_str(), false, text))
            return false;
        unsynced.insert(staged->file.targetFolder());
        lastRenamed = path;
        return true;
    };
    const KVexportResult result = KVexport_run(job, message);
    // The files renamed into place are made durable whatever the outcome, as
    // each one's own write did.
    std::string reason;
    bool synced = true;
    for (const std::string& f : unsynced)
        synced = KVutil_syncFolder(f, &reason) && synced;
    if (synced || result != KVexportResult::Done)
        return result;
    KVutil_formatText(message, KV_MSG_SIZE, "error writing %s", lastRenamed.c_str());
    KVutil_appendReason(message, KV_MSG_SIZE, reason);
    return KVexportResult::Failed;
}

KVexportResult KVexport_WavFilesOfProject(const char* folder, const char* nameTemplate, KVprj* project,
                                          ExportSettings word, bool loopOnly, char* message, KVnameRule rule)
{
    return KVexport_WavFiles(folder, nameTemplate, project, KVexport_allMultisamples(project), word, loopOnly,
                             message, rule);
}

// ---------------------------------------------------------------------------
// AIFF.

namespace {

// The chunks of a key's AIFF file, as written and as counted.
struct AiffKeyChunks {
    AiffCommonChunk common;
    bool markers;
    AiffMarkerChunk markerChunk;
    AiffInstrumentChunk instrument;
    AiffNameChunk name;
    AiffSoundDataChunk sound;
    // An odd sample block gets the pad byte every IFF chunk ends on; it
    // counts in the form's size, not in the chunk's.
    int32_t pad;
    AiffFormChunk form{"AIFF"};

    AiffKeyChunks(const KVwaveformat& format, int32_t bytes, int32_t loopStart, int32_t loopEnd,
                  const AiffInstrumentInfo& info)
        : common(static_cast<int16_t>(format.nChannels), bytes / std::max<int>(1, format.nBlockAlign),
                 static_cast<int16_t>(format.wBitsPerSample), static_cast<double>(format.nSamplesPerSec)),
          markers(loopEnd > 0),
          // Markers sit between frames: the end marker follows the loop's last frame.
          markerChunk(2, {{1, AiffMarker(1, loopStart, "beg loop")}, {2, AiffMarker(2, loopEnd + 1, "end loop")}}),
          instrument(info.baseNote, info.lowNote, info.highNote, info.lowVelocity, info.highVelocity),
          name(info.name), sound(bytes), pad(bytes % 2)
    {
        if (markers)
            instrument.sustainLoop = AiffLoop(1, 1, 2);
        int64_t formSize = 4 + (8 + common.size) + (8 + instrument.size) + (8 + name.size) + (8 + sound.size) + pad;
        if (markers)
            formSize += 8 + markerChunk.size;
        form.setSize(static_cast<int32_t>(formSize));
    }
    // The whole file: the form's header and what its size counts.
    uint64_t fileBytes() const { return 8 + static_cast<uint64_t>(static_cast<uint32_t>(form.size)); }
};

} // namespace

uint64_t KVaiff_fileBytes(int32_t soundBytes, bool loops, const std::string& name)
{
    KVwaveformat format{};
    format.nBlockAlign = 1;
    const AiffInstrumentInfo info(0, 0, 0, name);
    return AiffKeyChunks(format, std::max(0, soundBytes), 0, loops ? 1 : 0, info).fileBytes();
}

bool KVaiff_writeFile(const char* path, const KVwaveformat* format, const uint8_t* data, int32_t bytes,
                      int32_t loopStart, int32_t loopEnd, const AiffInstrumentInfo* info, char* message)
{
    if (message)
        message[0] = '\0';
    KVsafeFile out;
    auto fail = [&](const char* text) {
        if (message) {
            KVutil_formatText(message, KV_MSG_SIZE, text, path ? path : "");
            KVutil_appendReason(message, KV_MSG_SIZE, out.errorText());
        }
        return false;
    };
    if (!path || !format || !info || (!data && bytes > 0) || bytes < 0)
        return fail("Unable to open \"%s\"");
    const int bits = format->wBitsPerSample;
    if (bits % 8 != 0 || bits == 0)
        return fail("Bit depth not supported.");

    const std::vector<uint8_t> samples = KVexport_bigEndianSamples(data, bytes, bits);
    const AiffKeyChunks chunks(*format, bytes, loopStart, loopEnd, *info);

    FILE* file = out.open(path);
    if (!file)
        return fail("Unable to open \"%s\"");
    const bool chunksWritten = chunks.form.write(file) && chunks.common.write(file) &&
                               (!chunks.markers || chunks.markerChunk.write(file)) && chunks.instrument.write(file) &&
                               chunks.name.write(file) && chunks.sound.writeHeader(file);
    if (!chunksWritten)
        return fail("Error writing chunk data to file (\"%s\")");
    const uint8_t zero = 0;
    if (!out.write(samples.data(), samples.size()) || (chunks.pad && !out.write(&zero, 1)) || !out.commit())
        return fail("Error writing sound data to file (\"%s\")");
    return true;
}

KVexportResult KVexport_AiffFilesOfProject(KVprj* project, const char* folder, const char* nameTemplate,
                                           ExportSettings word, bool loopOnly, char* message)
{
    static const char prefix[] = "KVexport_Aiff():\n\n";
    if (missingArguments(prefix, folder, nameTemplate, project, message))
        return KVexportResult::Failed;
    KVexportJob job = setJob(prefix, nameTemplate, project, word, loopOnly);
    // The reader's own message, not "Export aborted.", when a level cannot be read.
    job.levelReadFailure = nullptr;
    job.multisamples = KVexport_allMultisamples(project);
    job.checkAll = [&](char* text) {
        KVexportSetPlan plan;
        return roomForSet(prefix, folder, nameTemplate, ".aiff", KVnameRule::Plain, job, &plan, text);
    };
    job.writeKey = [&](KVexportKey& key, char* text) {
        const std::string name = KVexport_expandNameTemplate(project, key.multisample, key.key, nameTemplate);
        const std::string path = KVexport_filePath(folder, name, ".aiff");
        const KVmsl_key& record = *key.record;
        const AiffInstrumentInfo info(static_cast<uint8_t>(key.key), record.lowKey, record.highKey,
                                      std::string(record.name, KVutil_textLength(record.name, sizeof record.name)));
        return KVaiff_writeFile(path.c_str(), &key.format, key.note, key.noteBytes, key.loopStart, key.loopEnd,
                                &info, text);
    };
    return KVexport_run(job, message);
}
