// The key tools' commands: gain, normalising, level scans and the automatic
// note and loop detection, each one job on a copy of the current project.
#include "KestrelvaneModel.h"

#include "kv_batch.h"
#include "kv_job.h"
#include "kv_keyfiles.h"
#include "kv_keysample.h"
#include "kv_keytools.h"

#include <memory>

namespace {

using ToolWork = std::function<KVjobOutcome(KVprj* copy, KVkeyToolOutcome* outcome)>;

// The common path of the tools below: the work gets the job's copy of the project and an outcome
// to fill, and the end handler passes that outcome to the caller. A null return with noMemory left
// false has another cause, such as no current project.
KVjob* startKeyTool(KestrelvaneModel* model, ToolWork work, KestrelvaneModel::KeyToolEnded ended, bool* noMemory)
{
    if (noMemory)
        *noMemory = false;
    if (!model->currentProject())
        return nullptr;
    // Filled by the worker, read on this thread once the job has ended.
    auto outcome = std::make_shared<KVkeyToolOutcome>();
    return model->startJobOnProject(
        model->projectId(model->currentProjectIndex()), -1, KestrelvaneModel::JobResult::KeyRecords,
        [work = std::move(work), outcome](KVprj* copy, std::string*) { return work(copy, outcome.get()); },
        [outcome, ended = std::move(ended)](KVjobOutcome, const QString&, int, const KVprj&) {
            // Reached without a look at how the job ended, so after a cancel the outcome may be
            // filled in part. The callback may be empty.
            if (ended)
                ended(*outcome);
        },
        noMemory);
}

} // namespace

// The scan settings are captured by value, because the worker may read them after the caller's
// object is gone.
KVjob* KestrelvaneModel::startLevelScan(const KVlevelScan& scan, KeyToolEnded ended, bool* noMemory)
{
    // Its dialog shows the level it found.
    return KVjob::titled(
        startKeyTool(
            this, [scan](KVprj* copy, KVkeyToolOutcome* outcome) { return KVtools_scanLevels(copy, scan, outcome); },
            std::move(ended), noMemory),
        QStringLiteral("Level scan"), true);
}

KVjob* KestrelvaneModel::startChangeGain(const KVgainChange& change, KeyToolEnded ended, bool* noMemory)
{
    // What startKeyTool() returns is passed straight on, so the title step also receives its null
    // when no job was started.
    return KVjob::titled(
        startKeyTool(
            this, [change](KVprj* copy, KVkeyToolOutcome* outcome) { return KVtools_changeGain(copy, change, outcome); },
            std::move(ended), noMemory),
        QStringLiteral("Change Gain"), false);
}

KVjob* KestrelvaneModel::startNormalize(const KVnormalizing& normalizing, KeyToolEnded ended, bool* noMemory)
{
    return KVjob::titled(startKeyTool(this,
                                      [normalizing](KVprj* copy, KVkeyToolOutcome* outcome) {
                                          return KVtools_normalize(copy, normalizing, outcome);
                                      },
                                      std::move(ended), noMemory),
                         QStringLiteral("Normalize"), false);
}

KVjob* KestrelvaneModel::startAutoDetection(const KVautoDetection& detection, KeyToolEnded ended, bool* noMemory)
{
    // Cleared here as well as in startKeyTool(), because the return below comes before that call
    // and would leave the caller's old value standing.
    if (noMemory)
        *noMemory = false;
    if (!currentProject())
        return nullptr;
    // The keys are chosen by their files as they are now.
    KVkey_refreshSampleFlags(true);
    // Taken now and as an id: another project may be current when the job ends, and the loops
    // found belong to this one.
    const uint64_t project = projectId(currentProjectIndex());
    return KVjob::titled(startKeyTool(this,
                                      [detection](KVprj* copy, KVkeyToolOutcome* outcome) {
                                          return KVtools_autoDetect(copy, detection, outcome);
                                      },
                                      [this, project, ended = std::move(ended)](const KVkeyToolOutcome& outcome) {
                                          // Noted before the caller's callback runs, so that it
                                          // finds these loop searches already recorded.
                                          for (const KVtoolKey& k : outcome.loopsPlaced)
                                              loopSearched(project, k.multisample, k.key);
                                          if (ended)
                                              ended(outcome);
                                      },
                                      noMemory),
                         QStringLiteral("Auto-Note/Loop"), false);
}

// Measures on the calling thread, not as a job. Without a project or multisample it returns false
// and empties the error text instead of giving a reason.
bool KestrelvaneModel::measureKeyPeak(int key, bool noteOnly, double* left, double* right, std::string* error)
{
    KVmsl* multisample = currentMultisampleForEdit();
    if (!currentProject() || !multisample) {
        if (error)
            error->clear();
        return false;
    }
    char message[KV_MSG_SIZE] = {};
    const bool measured = KVkey_measurePeak(left, right, currentProjectForEdit(), multisample, key, noteOnly, message) != 0;
    // Assigned on success too, so a text left from an earlier call does not linger.
    if (error)
        *error = message;
    return measured;
}

bool KestrelvaneModel::keyGivesAutoSettings(int key, uint32_t rate) const
{
    const KVmsl* multisample = currentMultisample();
    // The range is checked before the key is used as an index below.
    if (!multisample || key < 0 || key >= KV_KEYS)
        return false;
    // Receives the settings and is thrown away; the answer is just whether there are some for this
    // key and rate.
    KVautoSettings probe;
    return KVauto_settingsFor(multisample, &multisample->keys[key], rate, &probe);
}
