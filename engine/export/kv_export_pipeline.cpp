// The export pipeline shared by every format writer.
#include "kv_export.h"

#include "kv_dsp.h"
#include "kv_keyfiles.h"
#include "kv_keysample.h"
#include "kv_util.h"

#include "kv_batch.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

std::atomic<int> g_exportThreads{0};

struct Freer {
    void operator()(void* p) const { std::free(p); }
};

// The project as it was after the pre-check, put back whatever way the export
// ends: trimming, loop-only markers, the renderer's marker clamping and key
// zones leave no trace. The records are plain bytes, so one copy holds all
// 128 multisample slots and the header.
class Snapshot {
public:
    explicit Snapshot(KVprj* project) : project_(project)
    {
        copy_.reset(static_cast<KVprj*>(std::malloc(sizeof(KVprj))));
        if (copy_)
            std::memcpy(copy_.get(), project_, sizeof(KVprj));
    }
    ~Snapshot()
    {
        if (copy_)
            std::memcpy(project_, copy_.get(), sizeof(KVprj));
    }
    bool valid() const { return copy_ != nullptr; }

private:
    KVprj* project_;
    std::unique_ptr<KVprj, Freer> copy_;
};

struct WalkedKey {
    int position;
    int multisample;
    int key;
};

bool hasLoop(const KVmsl_key& k)
{
    return (k.loopMode == KV_LOOP_FORWARD || k.loopMode == KV_LOOP_FORWARD_BACKWARD) && k.Loop_In < k.Loop_Out;
}

// Nothing after 16 frames past the loop end is ever played. The markers are
// not clamped yet (a project file may hold any value): 64-bit sums.
void trimAfterLoopOut(KVmsl* layer)
{
    for (KVmsl_key& k : layer->keys)
        if (hasLoop(k))
            k.Note_Out = static_cast<int32_t>(std::min<int64_t>(k.Note_Out, static_cast<int64_t>(k.Loop_Out) + 16));
}

// Loops shorter than 6 frames, or not inside the note, render whole.
void restrictToLoop(KVmsl_key* k)
{
    if (hasLoop(*k) && static_cast<int64_t>(k->Loop_Out) - k->Loop_In > 5 && k->Loop_In >= k->Note_In &&
        k->Loop_Out <= k->Note_Out) {
        k->Note_In = k->Loop_In;
        k->Note_Out = k->Loop_Out;
    }
}

KVexportKey keyOf(const KVprj* project, const WalkedKey& w)
{
    KVexportKey key{};
    key.position = w.position;
    key.multisample = w.multisample;
    key.key = w.key;
    key.layer = &project->multisamples[w.multisample];
    key.record = &key.layer->keys[w.key];
    key.factor = 1.0;
    return key;
}

KVexportResult failed(char* message, const char* prefix, const char* text)
{
    KVutil_formatText(message, KV_MSG_SIZE, "%s%s", prefix, text);
    return KVexportResult::Failed;
}

// A key rendered, converted and scaled, waiting for the writer's step. The
// note lives in the scratch it was rendered with.
struct RenderedKey {
    KVwaveformat format{};
    uint8_t* note = nullptr;
    int32_t noteBytes = 0;
    int32_t loopStart = 0;
    int32_t loopEnd = 0;
    std::shared_ptr<void> staged;
};

// One key rendered, converted and scaled. Touches only the key's own record,
// so different keys run at once; the result stays valid until the scratch's
// next key.
bool renderKey(const KVexportJob& job, const WalkedKey& w, double factor, KVdspScratch* scratch, RenderedKey* out,
               char* message)
{
    KVprj* project = job.project;
    KVmsl* layer = &project->multisamples[w.multisample];
    KVmsl_key* record = &layer->keys[w.key];
    if (job.loopOnly)
        restrictToLoop(record);

    const std::string path = KVkey_samplePath(w.key, project, layer->name);
    KVwaveformat source{};
    KVwaveformat rendered{};
    uint8_t* input = nullptr;
    int32_t inputBytes = 0;
    uint8_t* note = nullptr;
    int32_t noteBytes = 0;
    uint8_t* release = nullptr; // the renderer gives no release part
    int32_t releaseBytes = 0;
    int32_t noteEnd = 0;
    int32_t loopStart = 0;
    int32_t loopEnd = 0;
    if (!KVdsp_renderKeySample(project, layer, record, w.key, path.c_str(), &source, &input, &inputBytes,
                               job.keepTail, &rendered, &note, &noteBytes, &release, &releaseBytes, nullptr,
                               &noteEnd, &loopStart, &loopEnd, message, false, scratch)) {
        // The reader names the file; the user also needs the key it belongs to.
        char reason[KV_MSG_SIZE];
        KVutil_copyText(reason, sizeof reason, message);
        const bool namesFile = std::strstr(reason, path.c_str()) != nullptr;
        KVutil_formatText(message, KV_MSG_SIZE, "Key %d (%s) of Multi-Sample \"%.*s\" cannot be read%s%s%s:\n%s",
                          w.key, KVkey_noteName(w.key).c_str(),
                          static_cast<int>(KVutil_textLength(layer->name, sizeof layer->name)), layer->name,
                          namesFile ? "" : " from \"", namesFile ? "" : path.c_str(), namesFile ? "" : "\"", reason);
        return false;
    }

    // The note's own frames: the renderer makes its buffer an even number of
    // bytes, which for odd 8- or 24-bit mono notes is a byte more than the
    // note. The WAV writer pads odd chunks itself, so nothing is added here.
    noteBytes = std::min<int32_t>(noteBytes, (noteEnd + 1) * rendered.nBlockAlign);

    KVwaveformat target = KVexport_targetFormat(job.settings, rendered, job.fixedBits);
    if (job.fixedRate)
        target.nSamplesPerSec = job.fixedRate;
    if (!KVdsp_convertFormat(&note, &noteBytes, &rendered, &target, &loopStart, &loopEnd,
                             KVexport_channelChoice(job.settings), KVexport_optionField(job.settings), message,
                             scratch, path.c_str()))
        return false;
    message[0] = '\0'; // the converter leaves its prefix there on success
    if (factor != 1.0)
        KVdsp_applyGain(factor, factor, &target, note, noteBytes, nullptr, false);
    out->format = target;
    out->note = note;
    out->noteBytes = noteBytes;
    out->loopStart = loopStart;
    out->loopEnd = loopEnd;
    return true;
}

KVexportKey renderedKeyOf(const KVexportJob& job, const WalkedKey& w, double factor, const RenderedKey& rendered)
{
    KVexportKey key = keyOf(job.project, w);
    key.format = rendered.format;
    key.note = rendered.note;
    key.noteBytes = rendered.noteBytes;
    key.loopStart = rendered.loopStart;
    key.loopEnd = rendered.loopEnd;
    key.factor = factor;
    key.staged = rendered.staged;
    return key;
}

void stageKey(const KVexportJob& job, const WalkedKey& w, double factor, RenderedKey* rendered)
{
    if (!job.stageKey)
        return;
    KVexportKey key = renderedKeyOf(job, w, factor, *rendered);
    job.stageKey(key);
    rendered->staged = std::move(key.staged);
}

bool writeKey(const KVexportJob& job, const WalkedKey& w, double factor, RenderedKey* rendered, char* message)
{
    KVexportKey key = renderedKeyOf(job, w, factor, *rendered);
    rendered->staged.reset();
    return job.writeKey(key, message);
}

} // namespace

void KVexport_levelFactors(const KVprj* project, const std::vector<int>& multisamples,
                           const std::vector<double>& levels, std::vector<double>* factors)
{
    const size_t positions = multisamples.size();
    factors->assign(positions * KV_KEYS, 1.0);
    if (levels.size() < positions * KV_KEYS)
        return;
    // The reference is the layer with the highest upper velocity among those
    // with an analysed key (the first of equals); its loudest key is the level
    // every other layer is brought to.
    int reference = -1;
    int32_t referenceVelocity = 0;
    double loudest = 0.0;
    for (size_t p = 0; p < positions; ++p) {
        const KVmsl& layer = project->multisamples[multisamples[p]];
        for (int k = 0; k < KV_KEYS; ++k) {
            const double level = levels[p * KV_KEYS + k];
            if (level < 0.0)
                continue;
            if (reference < 0 || layer.mappingsettings.range_end > referenceVelocity) {
                reference = static_cast<int>(p);
                referenceVelocity = layer.mappingsettings.range_end;
                loudest = 0.0;
            }
            if (reference == static_cast<int>(p) && level > loudest)
                loudest = level;
        }
    }
    // A silent reference would scale every other layer to silence.
    if (reference < 0 || loudest <= 0.0)
        return;
    for (size_t p = 0; p < positions; ++p) {
        if (static_cast<int>(p) == reference)
            continue;
        for (int k = 0; k < KV_KEYS; ++k) {
            const double level = levels[p * KV_KEYS + k];
            if (level > 0.0)
                (*factors)[p * KV_KEYS + k] = loudest / level;
        }
    }
}

std::vector<int> KVexport_allMultisamples(const KVprj* project)
{
    std::vector<int> all;
    const int count = project ? std::max(0, std::min<int>(project->multisampleCount, KV_MAX_MULTISAMPLES)) : 0;
    for (int m = 0; m < count; ++m)
        all.push_back(m);
    return all;
}

void KVexport_setThreadCount(int threads)
{
    g_exportThreads = std::max(0, threads);
}

int KVexport_threadCount()
{
    const int threads = g_exportThreads;
    return threads > 0 ? threads : KVbatch_threadCount();
}

namespace {

// The multisamples the job names all exist in the project.
bool checkMultisamples(const KVexportJob& job, int count, const char* prefix, char* message)
{
    for (int m : job.multisamples) {
        if (m < 0 || m >= count) {
            KVutil_formatText(message, KV_MSG_SIZE, "%sthere is no Multi-Sample %d in the Project.", prefix, m);
            return false;
        }
    }
    return true;
}

// The keys this export walks, from the flags the pre-check just set.
std::vector<WalkedKey> walkedKeys(const KVexportJob& job)
{
    const KVprj* project = job.project;
    const std::vector<int>& list = job.multisamples;
    std::vector<WalkedKey> walked;
    const int lowest = std::max(0, job.lowestKey);
    const int highest = std::min(KV_KEYS - 1, job.highestKey);
    for (size_t p = 0; p < list.size(); ++p) {
        const KVmsl& layer = project->multisamples[list[p]];
        for (int k = std::max<int>(lowest, layer.KBrangeIn); k <= std::min<int>(highest, layer.KBrangeOut); ++k)
            if (layer.keys[k].selected && layer.keys[k].hasSample)
                walked.push_back({static_cast<int>(p), list[p], k});
    }
    return walked;
}

// The key zones and the trimming the job asks of the records it exports.
void prepareRecords(const KVexportJob& job)
{
    KVprj* project = job.project;
    if (job.assignKeyZones)
        for (int m : job.multisamples)
            KVmsl_assignKeyZones(project, &project->multisamples[m]);
    if (job.trimByWord && KVexport_removesAfterLoopOut(job.settings))
        for (int m : job.multisamples)
            trimAfterLoopOut(&project->multisamples[m]);
}

// The gain factor of each walked key (position * KV_KEYS + key): 1, or what
// brings its layer to the reference layer's level when the job adjusts levels.
KVexportResult levelFactorsOf(const KVexportJob& job, const std::vector<WalkedKey>& walked,
                              std::vector<double>* factors, char* message)
{
    KVprj* project = job.project;
    const std::vector<int>& list = job.multisamples;
    factors->assign(list.size() * KV_KEYS, 1.0);
    const bool analyse = job.levels == KVexportLevels::Always ||
                         (job.levels == KVexportLevels::ByWord && KVexport_adjustsLevels(job.settings));
    if (!analyse)
        return KVexportResult::Done;
    std::vector<const WalkedKey*> analysed;
    for (const WalkedKey& w : walked)
        if (project->multisamples[w.multisample].mappingsettings.mapTo == 0)
            analysed.push_back(&w);
    std::vector<double> levels(list.size() * KV_KEYS, -1.0);
    // Measured on every core; progress and the cancel poll come before
    // each key as a one-core run gives them, and the first key in order
    // that cannot be read is the one reported.
    const int measured = static_cast<int>(analysed.size());
    std::vector<std::string> errors(analysed.size());
    std::atomic<bool> unreadable{false};
    bool cancelled = false;
    auto announce = [&](int n) {
        if (KVprogress_isCancelled()) {
            cancelled = true;
            return false;
        }
        KVprogress_report(static_cast<float>(n + 1) / measured, 0,
                          job.levelProgressText ? job.levelProgressText : "Analyzing Levels of Key-Samples.");
        return true;
    };
    // Each worker reads its takes into one buffer, kept from key to key.
    auto takeMemory = []() -> KVgrowBuffer& {
        thread_local KVgrowBuffer take;
        return take;
    };
    auto measure = [&](int n) {
        const WalkedKey& w = *analysed[static_cast<size_t>(n)];
        double left = 0.0;
        double right = 0.0;
        char reason[KV_MSG_SIZE];
        if (KVkey_measurePeak(&left, &right, project, &project->multisamples[w.multisample], w.key, true, reason,
                              &takeMemory())) {
            levels[w.position * KV_KEYS + w.key] = std::max(left, right);
        } else {
            errors[static_cast<size_t>(n)] = reason;
            unreadable = true;
        }
    };
    if (measured > 0 && announce(0))
        KVbatch_run(measured, measure,
                    [&](int finished) { return finished >= measured || (!unreadable && announce(finished)); },
                    g_exportThreads);
    for (int n = 0; n < measured && unreadable; ++n) {
        if (!errors[static_cast<size_t>(n)].empty()) {
            const std::string& reason = errors[static_cast<size_t>(n)];
            KVutil_copyText(message, KV_MSG_SIZE, job.levelReadFailure ? job.levelReadFailure : reason.c_str());
            return KVexportResult::Failed;
        }
    }
    if (cancelled)
        return KVexportResult::Cancelled;
    KVexport_levelFactors(project, list, levels, factors);
    return KVexportResult::Done;
}

// Scratch memory for rendering, kept from key to key: taken for a key and
// given back once its note is no longer needed.
class ScratchPool {
public:
    KVdspScratch* take()
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (free_.empty()) {
            all_.emplace_back(new KVdspScratch);
            return all_.back().get();
        }
        KVdspScratch* scratch = free_.back();
        free_.pop_back();
        return scratch;
    }
    // Gives *scratch back (when it holds one) and empties it.
    void give(KVdspScratch** scratch)
    {
        if (!*scratch)
            return;
        std::lock_guard<std::mutex> guard(lock_);
        free_.push_back(*scratch);
        *scratch = nullptr;
    }

private:
    std::mutex lock_;
    std::vector<std::unique_ptr<KVdspScratch>> all_;
    std::vector<KVdspScratch*> free_;
};

// The keys are rendered on every core, ahead of the writer; this thread
// takes them in order exactly as a one-core run goes: the format's full
// poll, the cancel poll, the progress report, then the writer's step. So
// every file holds what a one-core run writes, and a cancel writes none of
// the keys in hand, the one whose report saw it included. Each key is
// rendered into a slot of its own, whose buffers are kept from key to key.
KVexportResult renderAndWrite(const KVexportJob& job, const std::vector<WalkedKey>& walked,
                              const std::vector<double>& factors, int count, char* message)
{
    const KVprj* project = job.project;
    const int total = static_cast<int>(walked.size());
    const int threads = KVexport_threadCount();
    struct Slot {
        KVdspScratch* scratch = nullptr; // while the note waits for this thread
        RenderedKey rendered;
        bool ok = false;
        char text[KV_MSG_SIZE] = {};
    };
    // Two more than the workers, so that a worker finds a free slot while
    // this thread writes. A key staged into a file waits in its slot for the
    // file's sync as well, and holds no scratch (its note is in the file):
    // such keys get more slots, for the workers to render on meanwhile. A key
    // staged in memory holds its samples in its slot, so it gets no more.
    const bool stagedIntoFiles = job.stageKey && !job.stagedKeysHoldSamples;
    const int ahead = stagedIntoFiles ? 3 * threads + 2 : threads + 2;
    std::vector<Slot> keySlots(static_cast<size_t>(std::min(total, ahead)));
    ScratchPool scratches;
    bool full = false;
    bool cancelled = false;
    int failedAt = total;
    std::string failure;

    auto admit = [&](int n) {
        if (job.isFull && job.isFull())
            full = true;
        else if (KVprogress_isCancelled())
            cancelled = true;
        if (full || cancelled)
            return false;
        const WalkedKey& w = walked[static_cast<size_t>(n)];
        const KVmsl& layer = project->multisamples[w.multisample];
        char progress[KV_MSG_SIZE];
        if (job.renderProgressText)
            KVutil_copyText(progress, sizeof progress, job.renderProgressText);
        else
            KVutil_formatText(progress, sizeof progress,
                              "Working on Multisample \"%.*s\" (%d of %d)\r\n\r\nRendering and writing Key %d (\"%s\")",
                              static_cast<int>(sizeof layer.name), layer.name, w.position + 1, count, w.key,
                              KVkey_noteName(w.key).c_str());
        const size_t done = job.progressCountsFinished ? n : n + 1;
        KVprogress_report(static_cast<float>(done) / walked.size(), 0, progress);
        return true;
    };
    auto render = [&](int n, int s) {
        const WalkedKey& w = walked[static_cast<size_t>(n)];
        const double factor = factors[w.position * KV_KEYS + w.key];
        Slot& slot = keySlots[static_cast<size_t>(s)];
        slot.rendered = RenderedKey();
        slot.text[0] = '\0';
        slot.scratch = scratches.take();
        slot.ok = renderKey(job, w, factor, slot.scratch, &slot.rendered, slot.text);
        if (slot.ok)
            stageKey(job, w, factor, &slot.rendered);
        if (slot.rendered.staged) {
            slot.rendered.note = nullptr;
            scratches.give(&slot.scratch);
        }
    };
    auto write = [&](int n, int s) {
        const WalkedKey& w = walked[static_cast<size_t>(n)];
        Slot& slot = keySlots[static_cast<size_t>(s)];
        // The key in hand is given up once the cancel is seen, rendered
        // ahead or not, as its file would be at its next piece.
        if (!KVprogress_nextPiece()) {
            cancelled = true;
            scratches.give(&slot.scratch);
            return false;
        }
        const bool ok = slot.ok && writeKey(job, w, factors[w.position * KV_KEYS + w.key], &slot.rendered, slot.text);
        scratches.give(&slot.scratch);
        if (!ok) {
            failedAt = n;
            failure = slot.text;
        }
        return ok;
    };
    KVbatch_runInOrder(total, static_cast<int>(keySlots.size()), render, admit, write, threads);
    // Keys rendered ahead and never written drop their staged work here.
    keySlots.clear();
    if (failedAt < total) {
        KVutil_copyText(message, KV_MSG_SIZE, failure.c_str());
        return KVexportResult::Failed;
    }
    if (cancelled) {
        message[0] = '\0';
        return KVexportResult::Cancelled;
    }
    return KVexportResult::Done;
}

KVexportResult runExport(const KVexportJob& job, char* message)
{
    const char* prefix = job.prefix ? job.prefix : "";
    KVprj* project = job.project;
    if (!message)
        return KVexportResult::Failed;
    if (!project || !job.writeKey)
        return failed(message, prefix, "illegal pointer (==NULL)");

    const int count = std::max(0, std::min<int>(project->multisampleCount, KV_MAX_MULTISAMPLES));
    if (!checkMultisamples(job, count, prefix, message))
        return KVexportResult::Failed;
    char text[KV_MSG_SIZE];
    int exportable = 0;
    if (KVexport_checkProject(project, &exportable, nullptr, nullptr, text) != KV_EXPORT_CHECK_OK)
        return failed(message, prefix, text);

    const std::vector<WalkedKey> walked = walkedKeys(job);
    if (walked.empty())
        return failed(message, prefix, "There is nothing to export.");
    if (job.checkKey)
        for (const WalkedKey& w : walked)
            if (!job.checkKey(keyOf(project, w), message))
                return KVexportResult::Failed;
    if (job.checkAll && !job.checkAll(message))
        return KVexportResult::Failed;

    // The records go back as they were whatever way the export ends.
    std::unique_ptr<Snapshot> snapshot;
    if (job.snapshot) {
        snapshot.reset(new Snapshot(project));
        if (!snapshot->valid())
            return failed(message, prefix, "not enough memory for a copy of the Project");
    }
    prepareRecords(job);

    std::vector<double> factors;
    const KVexportResult levels = levelFactorsOf(job, walked, &factors, message);
    if (levels != KVexportResult::Done)
        return levels;
    const KVexportResult written = renderAndWrite(job, walked, factors, count, message);
    if (written != KVexportResult::Done)
        return written;
    if (job.finish && !job.finish(message))
        return KVexportResult::Failed;
    return KVexportResult::Done;
}

} // namespace

KVexportResult KVexport_run(const KVexportJob& job, char* message)
{
    if (message)
        message[0] = '\0';
    const KVexportResult result = runExport(job, message);
    // A file given up at its next piece fails its step: the export was
    // cancelled, and nothing of it is an error. A failure of its own met
    // before a piece saw the cancel is told.
    if (result == KVexportResult::Failed && KVprogress_gaveUp()) {
        if (message)
            message[0] = '\0';
        return KVexportResult::Cancelled;
    }
    return result;
}
