// The model facade's commands on whole project files: reading them in and
// saving them where they lie.
#include "KestrelvaneModel.h"

#include "kv_keyfiles.h"
#include "kv_keysample.h"
#include "kv_projectfile.h"
#include "kv_projects.h"
#include "kv_util.h"

#include <algorithm>

// Loads project files into the engine's list and saves them in place, translating between record
// pointers, list positions and lasting project ids. It also feeds the recording pass: loaded
// projects go in by position, while unfinished takes are looked up by project id, multisample name
// and key, so they survive a change of position. A recorded take is applied to its project first,
// then its kept record and unfinished mark are updated, and the views hear of it last.
std::vector<int> KestrelvaneModel::loadProjectFiles(const std::string& folder,
                                                    const std::vector<std::string>& fileNames,
                                                    bool allowDuplicateNames, std::string* message)
{
    char text[KV_MSG_SIZE] = {};
    const std::vector<KVprj*> loaded =
        KVprj_loadProjects(folder.c_str(), fileNames, true, allowDuplicateNames, text, sizeof text);
    // Written on success too, so the caller's earlier text is replaced, by an empty one if the
    // loader had nothing to say.
    if (message)
        *message = text;
    // A project that is not found in the loaded list is left out, so the result can be shorter
    // than fileNames and does not line up with it.
    std::vector<int> indices;
    for (const KVprj* project : loaded) {
        const int index = indexOfProject(project);
        if (index >= 0)
            indices.push_back(index);
    }
    return indices;
}

void KestrelvaneModel::refreshKeySampleFlags(bool allMultisamples)
{
    KVkey_refreshSampleFlags(allMultisamples);
}

// Saves even while a job is running, unlike a save under a new name. An unknown index fails with
// an empty text.
KVresult KestrelvaneModel::saveProject(int projectIndex)
{
    KVprj* project = KVprj_get(projectIndex);
    if (!project)
        return KVresult::fail(std::string());
    char message[KV_MSG_SIZE] = {};
    if (!KVprj_save(project, message, sizeof message))
        return KVresult::fail(message);
    return KVresult::ok();
}

// Compares addresses, not names, so two projects of the same name are told apart. The index holds
// only until the list changes.
int KestrelvaneModel::indexOfProject(const KVprj* project) const
{
    if (!project)
        return -1;
    for (int i = 0; i < KVprj_count(); ++i) {
        if (KVprj_get(i) == project)
            return i;
    }
    return -1;
}

// Hands out a writable record from a const method; marking the project and telling the listeners
// is left to whoever writes to it.
KVprj* KestrelvaneModel::projectForEdit(int index) const
{
    return KVprj_get(index);
}

KVprj* KestrelvaneModel::currentProjectForEdit() const
{
    return KVprj_current();
}

KVmsl* KestrelvaneModel::multisampleForEdit(int index) const
{
    return KVmsl_get(index);
}

KVmsl* KestrelvaneModel::currentMultisampleForEdit() const
{
    return KVmsl_current();
}

KVmsl_key* KestrelvaneModel::currentKeySamplesForEdit() const
{
    return KVmsl_currentKeys();
}

// The message buffer is passed on without a size, so the caller must provide one large enough for
// the engine's text.
int KestrelvaneModel::checkProjectForExport(int projectIndex, char* message)
{
    return KVexport_checkProject(KVprj_get(projectIndex), nullptr, nullptr, nullptr, message);
}

namespace {

// The loaded projects, as the recording pass reads and changes them.
std::vector<KVprj*> loadedProjects()
{
    // Filled in list order, so position p in the vector is project index p, which the current
    // project index passed to buildList relies on.
    std::vector<KVprj*> projects;
    for (int p = 0; p < KVprj_count(); ++p)
        projects.push_back(KVprj_get(p));
    return projects;
}

} // namespace

KVrecordingPass::ListError KestrelvaneModel::buildRecordList(KVrecordingPass& pass, int32_t scope)
{
    const std::vector<KVprj*> projects = loadedProjects();
    return pass.buildList(scope, projects.data(), static_cast<int32_t>(projects.size()), currentProjectIndex(),
                          currentMultisampleIndex(), unfinishedTakesOfLoaded());
}

void KestrelvaneModel::estimateRecording(int scope, bool keepLocked, bool onlyEmpty, double* seconds,
                                         double* bytes) const
{
    KVprj_estimateRecording(scope, keepLocked, onlyEmpty, seconds, bytes, unfinishedTakesOfLoaded());
}

KVunfinishedTakes KestrelvaneModel::unfinishedTakesOfLoaded() const
{
    // The pass knows projects by position, so the index is turned into an id at each call. The
    // function captures this model and must not outlive it.
    return [this](int32_t projectIndex, const KVmsl& layer, int32_t key) {
        return isTakeUnfinished(projectId(projectIndex), layer.name, key);
    };
}

bool KestrelvaneModel::isTakeUnfinished(uint64_t projectId, const std::string& multisample, int key) const
{
    const auto found = unfinishedTakes.find(projectId);
    if (found == unfinishedTakes.end())
        return false;
    return std::any_of(found->second.begin(), found->second.end(),
                       [&](const KVkeyRef& ref) { return ref.key == key && ref.multisample == multisample; });
}

void KestrelvaneModel::setTakeUnfinished(uint64_t projectId, const KVkeyRef& ref, bool unfinished)
{
    // Removing the key before adding it keeps one entry per key, however often it is set. Clearing
    // a project without takes creates an empty list here, which the last step drops again.
    std::vector<KVkeyRef>& keys = unfinishedTakes[projectId];
    keys.erase(std::remove_if(keys.begin(), keys.end(),
                              [&](const KVkeyRef& k) { return k.key == ref.key && k.multisample == ref.multisample; }),
               keys.end());
    if (unfinished)
        keys.push_back(ref);
    if (keys.empty())
        unfinishedTakes.erase(projectId);
}

void KestrelvaneModel::loopSearched(uint64_t projectId, int multisample, int key)
{
    const KVprj* project = KVprj_get(KVprj_indexOfId(projectId));
    // Takes are filed under the layer's name, so the index must be valid to find it; otherwise
    // nothing is cleared.
    if (project && multisample >= 0 && multisample < std::min<int>(project->multisampleCount, KV_MAX_MULTISAMPLES))
        setTakeUnfinished(projectId, KVkeyRef{project->multisamples[multisample].name, key}, false);
}

bool KestrelvaneModel::applyRecordedTake(KVrecordedTake& take)
{
    const int index = KVprj_indexOfId(take.projectId);
    const KVmsl_key* target = take.findKey(KVprj_get(index));
    // A copy, because target points into the live project and applyTo overwrites that record.
    // Afterwards *target is the new state and was the old one, and keepJobRecord works from the
    // difference.
    const KVmsl_key was = target ? *target : KVmsl_key{};
    if (!take.applyTo(KVprj_get(index)))
        return false;
    markProjectModified(index);
    // Its job has ended already: what the take made of the record its file
    // goes with is what it changed now.
    const KVmsl& layer = take.records->multisamples[take.multisampleIndex];
    keepJobRecord(take.projectId, KVkeyRef{layer.name, take.key}, was, *target,
                  std::make_shared<const KVmsl>(layer), true);
    setTakeUnfinished(take.projectId, KVkeyRef{layer.name, take.key}, take.unfinished);
    // Only a key of the shown multisample is announced; the project is marked in either case.
    if (index == KVprj_currentIndex() && take.multisampleIndex == KVmsl_currentIndex())
        announceKeyChanged(take.key);
    return true;
}

void KestrelvaneModel::setEveryMultisampleDevice(LayerDevice which, const std::string& name)
{
    // Announced also without a project, as the views expect of a choice.
    KVprj* project = KVprj_current();
    const int count = project ? std::max(0, std::min<int>(project->multisampleCount, KV_MAX_MULTISAMPLES)) : 0;
    for (int i = 0; i < count; ++i) {
        KVmsl& layer = project->multisamples[i];
        char* field = which == LayerDevice::AudioIn       ? layer.AudioInDevice
                      : which == LayerDevice::AudioFormat ? layer.AudioInFormat
                                                          : layer.MIDIoutDevice;
        // field is a plain pointer and no longer knows its array's length, so the size is chosen
        // by the same conditions. Both choices must name the same array, or the copy would use a
        // wrong limit.
        const size_t size = which == LayerDevice::AudioIn       ? sizeof layer.AudioInDevice
                            : which == LayerDevice::AudioFormat ? sizeof layer.AudioInFormat
                                                                : sizeof layer.MIDIoutDevice;
        KVutil_copyText(field, size, name.c_str());
    }
    notifyMultisampleDevicesChanged();
}
