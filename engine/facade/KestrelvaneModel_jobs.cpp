// The model facade's jobs on projects: each starts through the job owner on
// copies of a project's records, and its result is applied to the project of
// that identity wherever it stands, with what a Discard keeps of it.
#include "KestrelvaneModel.h"

#include "kv_filesystem.h"
#include "kv_job_owner.h"
#include "kv_keyfiles.h"
#include "kv_projects.h"
#include "kv_util.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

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

KVjob* KestrelvaneModel::startJob(std::function<KVjobOutcome(std::string* message)> work,
                                  std::function<void(KVjobOutcome outcome, const QString& message)> ended,
                                  uint64_t project)
{
    return jobs->start(std::move(work), std::move(ended), project);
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
    if (jobs->running() || !work || index < 0)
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
    if (layer)
        KVprj_keepKeyShown(&*same, *layer);
}

std::string KestrelvaneModel::runningJobName() const
{
    return jobs->runningName();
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
    return jobs->running() != nullptr;
}

KVjob* KestrelvaneModel::runningJob() const
{
    return jobs->running();
}

uint64_t KestrelvaneModel::jobProjectId() const
{
    return jobs->runningProject();
}

bool KestrelvaneModel::isProjectBusy(int index) const
{
    const uint64_t busy = jobProjectId();
    return busy != 0 && projectId(index) == busy;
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
