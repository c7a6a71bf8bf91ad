/*
 * Runs one operation over many keys of a project copy and gathers the result in a shared outcome.
 * Key lists are built first, then handed to eachKey, which spreads them over workers, turns
 * finished counts into progress, collects failures and watches for a cancel. The public functions
 * wrap it with different work: measuring, gain, normalising or detection. Workers share the
 * caller's totals and lists, so these are touched only under a mutex local to the run. A failed
 * key does not stop a run; only a cancel does.
 */
#include "kv_keytools.h"

#include "kv_keyfiles.h"
#include "kv_keysample.h"
#include "kv_util.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>

namespace {

// Loaded once as each run starts, so a new count takes effect at the next run, not in one under
// way.
std::atomic<int> g_workers{0};

// The texts are the tools' dialogs', translated with them.
QString tr(const char* context, const char* text)
{
    // The context has to match the dialog's name in the translation files; without a match Qt
    // hands back the English text itself.
    return QCoreApplication::translate(context, text);
}

using KeyWork = std::function<bool(const KVtoolKey&, char* error)>;
using KeyLabel = std::function<QString(const KVtoolKey&)>;

// Runs work on each key, several keys at once, and reports progress as text
// ("%1" for the percent) or, with labelOf, as the label of the last finished
// key. A key that fails is named in the failures by its file. Cancelled: the
// keys in hand are given up at their next piece, their files as they were,
// and the rest untouched. Keys of work that changes
// them count as done for the window's status line.
bool eachKey(KVprj* project, const std::vector<KVtoolKey>& keys, const QString& text, const KeyWork& work,
             const KeyLabel& labelOf, bool changes, KVkeyToolOutcome* outcome)
{
    std::mutex lock;
    bool cancelled = false;
    const int total = static_cast<int>(keys.size());
    QStringList failed;
    KVbatch_run(
        total,
        [&](int i) {
            const KVtoolKey& k = keys[static_cast<size_t>(i)];
            // Cleared for each key, so work that fails without a message is listed with an empty
            // text after its file name.
            char error[KV_MSG_SIZE] = {};
            if (work(k, error)) {
                // Measuring passes changes as false and leaves the job's count alone. Without a
                // current job there is nothing to count on.
                KVjob* job = changes ? KVjob::current() : nullptr;
                if (job)
                    job->countKeyDone();
                return;
            }
            // A key given up for the cancel keeps its file: no failure.
            if (KVprogress_gaveUp())
                return;
            // Built before the lock is taken, so that other failing workers wait only for the
            // append.
            const std::string path = KVkey_samplePath(k.key, project, project->multisamples[k.multisample].name);
            std::lock_guard<std::mutex> guard(lock);
            // Both texts go into one arg call: a "%2" inside a file name is then left as it is,
            // which chained calls would replace. Backslashes become slashes so that QFileInfo
            // finds the bare file name on every platform.
            failed.append(QStringLiteral("%1: %2")
                              .arg(QFileInfo(QString::fromStdString(path).replace('\\', '/')).fileName(),
                                   QString::fromUtf8(error)));
        },
        [&](int finished) {
            // Rounded down, so 100 appears only when all keys are finished: 2 of 3 gives 66,
            // reported as 0.66.
            const double percent = std::floor(100.0 * finished / total);
            QString line;
            if (labelOf)
                line = labelOf(keys[static_cast<size_t>(finished - 1)]);
            else if (!text.isEmpty())
                line = text.arg(percent, 0, 'g', 6);
            KVprogress_report(static_cast<float>(percent / 100.0), 0, line.toUtf8().toStdString());
            // Once set, the flag stays set. It both stops the batch through the return value below
            // and makes eachKey return false afterwards.
            if (KVprogress_isCancelled())
                cancelled = true;
            return !cancelled;
        },
        g_workers.load());
    // Appended also after a cancel, and never replaced, because one command may call eachKey
    // several times with the same outcome.
    outcome->failures += failed;
    return !cancelled;
}

// Only a cancel makes the job Cancelled; a run with failed keys still ends as Done, with the
// failures in the outcome.
KVjobOutcome ended(bool completed, KVkeyToolOutcome* outcome)
{
    outcome->cancelled = !completed;
    return completed ? KVjobOutcome::Done : KVjobOutcome::Cancelled;
}

// Measures the keys' peaks into left and right (kept when higher); counts
// the keys measured.
bool measure(KVprj* project, const std::vector<KVtoolKey>& keys, bool noteOnly, const QString& text, double* left,
             double* right, int* measured, KVkeyToolOutcome* outcome)
{
    std::mutex lock;
    return eachKey(
        project, keys, text,
        [&](const KVtoolKey& k, char* error) {
            // Peaks land in locals first, so the file is read outside the lock and a key that
            // fails leaves the shared maxima alone.
            double l = 0.0;
            double r = 0.0;
            if (!KVkey_measurePeak(&l, &r, project, &project->multisamples[k.multisample], k.key, noteOnly, error))
                return false;
            std::lock_guard<std::mutex> guard(lock);
            *left = std::max(*left, l);
            *right = std::max(*right, r);
            ++*measured;
            return true;
        },
        nullptr, false, outcome);
}

// The target is a parameter of its own because normalising to each maximum works it out per
// multisample; options.targetDb is not read here.
bool normalizeKeys(KVprj* project, const std::vector<KVtoolKey>& keys, double targetDb, const KVnormalizing& options,
                   KVkeyToolOutcome* outcome)
{
    return eachKey(
        project, keys, tr("NormalizeDialog", "Normalizing... (%1 % done)"),
        [&](const KVtoolKey& k, char* error) {
            return KVkey_normalize(project, &project->multisamples[k.multisample], k.key, targetDb, options.noteOnly,
                                   options.linked, error) != 0;
        },
        nullptr, true, outcome);
}

// Checks the index against the array's size as well as the stored count, since that count may
// exceed the array. The project must not be null.
bool inProject(const KVprj* project, int multisample)
{
    return multisample >= 0 && multisample < std::min<int>(project->multisampleCount, KV_MAX_MULTISAMPLES);
}

} // namespace

void KVtools_setWorkerCount(int count)
{
    g_workers = count;
}

// Goes by the hasSample flag, not by the disk, and ignores whether a key is selected. For example,
// {false, 2, -1} takes all sampled keys of multisample 2, and {true, -1, 60} takes key 60 of each
// multisample that has it.
std::vector<KVtoolKey> KVtools_keysOf(const KVprj* project, const KVkeyScope& scope)
{
    std::vector<KVtoolKey> keys;
    if (!project)
        return keys;
    for (int m = 0; m < std::min<int>(project->multisampleCount, KV_MAX_MULTISAMPLES); ++m) {
        if (!scope.wholeProject && m != scope.multisample)
            continue;
        for (int k = 0; k < KV_KEYS; ++k)
            if ((scope.key < 0 || k == scope.key) && project->multisamples[m].keys[k].hasSample)
                keys.push_back({m, k});
    }
    return keys;
}

KVjobOutcome KVtools_scanLevels(KVprj* project, const KVlevelScan& scan, KVkeyToolOutcome* outcome)
{
    // Needed by measure but not used further: a scan reports peaks, not a count. The peaks are
    // only ever raised, so the outcome should come in fresh.
    int measured = 0;
    return ended(measure(project, KVtools_keysOf(project, scan.scope), scan.noteOnly,
                         tr("KeyBatchDialog", "Searching for maximum Level... (%1 % done)"), &outcome->leftPeak,
                         &outcome->rightPeak, &measured, outcome),
                 outcome);
}

KVjobOutcome KVtools_changeGain(KVprj* project, const KVgainChange& change, KVkeyToolOutcome* outcome)
{
    const std::vector<KVtoolKey> keys = KVtools_keysOf(project, change.scope);
    // Set before the run, so the number is there even when a cancel cuts it short.
    outcome->total = static_cast<int>(keys.size());
    const bool done = eachKey(
        project, keys, change.withProgress ? tr("ChangeGainDialog", "Changing gain... (%1 % done)") : QString(),
        [&](const KVtoolKey& k, char* error) {
            return KVkey_changeGain(project, &project->multisamples[k.multisample], k.key, change.gainDb,
                                    change.noteOnly, change.channelMode, error) != 0;
        },
        nullptr, true, outcome);
    outcome->changingWhenCancelled = !done;
    return ended(done, outcome);
}

KVjobOutcome KVtools_normalize(KVprj* project, const KVnormalizing& normalizing, KVkeyToolOutcome* outcome)
{
    if (!normalizing.toEachMaximum) {
        const std::vector<KVtoolKey> keys = KVtools_keysOf(project, normalizing.scope);
        outcome->total = static_cast<int>(keys.size());
        const bool done = normalizeKeys(project, keys, normalizing.targetDb, normalizing, outcome);
        outcome->changingWhenCancelled = !done;
        return ended(done, outcome);
    }
    for (int m = 0; m < std::min<int>(project->multisampleCount, KV_MAX_MULTISAMPLES); ++m) {
        // One multisample with all its keys, whatever the command's scope says.
        const std::vector<KVtoolKey> keys = KVtools_keysOf(project, {false, m, -1});
        double left = 0.0;
        double right = 0.0;
        // Counts keys actually read: with five keys of which four fail, it is 1 and the
        // multisample is left as it is.
        int measured = 0;
        if (!measure(project, keys, normalizing.noteOnly,
                     tr("NormalizeDialog", "Searching for maximum Level... (%1 % done)"), &left, &right, &measured,
                     outcome))
            return ended(false, outcome);
        // One level for both sides: peaks of 0.5 left and 0.8 right make 0.8 the target for every
        // key. The check below keeps zero away from the conversion to decibels.
        const double maximum = std::max(left, right);
        // A single key sample or silence has nothing to be matched to.
        if (measured < 2 || maximum <= 0.0)
            continue;
        // Added only once the multisample is really to be changed, so skipped ones do not count.
        outcome->total += static_cast<int>(keys.size());
        if (!normalizeKeys(project, keys, KVutil_linearToDb(maximum), normalizing, outcome)) {
            outcome->changingWhenCancelled = true;
            return ended(false, outcome);
        }
    }
    return ended(true, outcome);
}

KVjobOutcome KVtools_autoDetect(KVprj* project, const KVautoDetection& detection, KVkeyToolOutcome* outcome)
{
    struct Layer {
        KVautoSettings settings;
        // Kept beside the settings because both copies are switched off again for the loaded key.
        bool copySilence;
        bool copyLength;
        int loadedKey; // the loaded key when it is of this layer, else -1
        std::vector<KVtoolKey> keys;
        QString label;
    };
    const bool hasLoaded = inProject(project, detection.loadedMultisample) && detection.loadedKey >= 0 &&
                           detection.loadedKey < KV_KEYS;
    // Points into the project's own record, which detection may rewrite, hence the values copied
    // from it below.
    const KVmsl_key* loaded =
        hasLoaded ? &project->multisamples[detection.loadedMultisample].keys[detection.loadedKey] : nullptr;
    std::vector<int> multisamples;
    if (detection.wholeProject) {
        for (int m = 0; m < std::min<int>(project->multisampleCount, KV_MAX_MULTISAMPLES); ++m)
            multisamples.push_back(m);
    } else if (inProject(project, detection.multisample)) {
        multisamples.push_back(detection.multisample);
    }
    // Every layer's rules are taken before any key is detected: the loaded
    // key's markers may change on the way.
    std::vector<Layer> layers;
    for (int index : multisamples) {
        const KVmsl* m = &project->multisamples[index];
        KVautoSettings settings;
        settings.autoNote = detection.autoNote;
        settings.autoLoop = detection.autoLoop;
        settings.releaseOff = detection.releaseOff;
        // Without a valid loaded key this passes null even when useLoadedKey is set.
        if (!KVauto_settingsFor(m, detection.useLoadedKey ? loaded : nullptr, detection.loadedRate, &settings))
            continue;
        if (loaded) {
            // Silence and note length come from the loaded key in both modes.
            settings.loadedSilenceIn = loaded->Silence_In;
            settings.loadedSilenceOut = loaded->Silence_Out;
            // A length in frames, at the loaded key's rate: markers 100 and 1100 give 1000.
            settings.loadedNoteFrames = loaded->Note_Out - loaded->Note_In;
            settings.loadedRate = detection.loadedRate;
        }
        // The values must follow the order of Layer's members. The loaded key's number is kept
        // only in its own multisample, as the same number elsewhere is a different key.
        Layer layer{settings, detection.copySilence && loaded, detection.copyNoteLength && loaded,
                    loaded && index == detection.loadedMultisample ? detection.loadedKey : -1, {}, QString()};
        // The stored range may reach outside the key array, so both ends are checked before a
        // record is read.
        for (int k = m->KBrangeIn; k <= m->KBrangeOut && k < KV_KEYS; ++k) {
            if (k < 0 || !m->keys[k].selected || !m->keys[k].hasSample)
                continue;
            if (detection.useLoadedKey && k == layer.loadedKey)
                continue;
            layer.keys.push_back({index, k});
        }
        // Qt fills the lowest-numbered place first, so the name takes "%1" and "%2" stays open for
        // the key number at each report.
        layer.label = tr("AutoDialog", "Multi-Sample: %1  Working on Key: %2").arg(QString::fromUtf8(m->name));
        outcome->total += static_cast<int>(layer.keys.size());
        layers.push_back(layer);
    }
    std::mutex placedLock;
    // Layers run one after another, the keys within one at the same time, so the percentage starts
    // again with each layer.
    for (const Layer& layer : layers) {
        const bool done = eachKey(
            project, layer.keys, QString(),
            [&](const KVtoolKey& k, char* error) {
                // A copy for each key, since the layer is shared by all workers and the copy flags
                // differ for the loaded key.
                KVautoSettings own = layer.settings;
                // Never onto the loaded key itself.
                const bool isLoaded = k.key == layer.loadedKey;
                own.copySilence = layer.copySilence && !isLoaded;
                own.copyNoteLength = layer.copyLength && !isLoaded;
                if (!KVauto_detectKey(project, &project->multisamples[k.multisample], k.key, own, error))
                    return false;
                // Reached only after a successful detection, so failed keys are not listed as
                // having a new loop.
                if (own.autoLoop) {
                    std::lock_guard<std::mutex> guard(placedLock);
                    outcome->loopsPlaced.push_back(k);
                }
                return true;
            },
            [&](const KVtoolKey& k) { return layer.label.arg(k.key); }, true, outcome);
        // Layers not yet begun are dropped, while total still includes their keys because it was
        // summed beforehand.
        if (!done) {
            outcome->changingWhenCancelled = true;
            return ended(false, outcome);
        }
    }
    return ended(true, outcome);
}
