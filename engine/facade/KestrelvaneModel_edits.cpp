// Typed edits of the records: each applies one change, marks the project
// when the field is stored in the project file and announces it once.
#include "KestrelvaneModel.h"
#include "kv_audio.h"
#include "kv_dsp.h"
#include "kv_estimate.h"
#include "kv_keyfiles.h"
#include "kv_keysample.h"
#include "kv_projectfile.h"
#include "kv_projects.h"

#include "kv_util.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

// Applies single edits to the engine's loaded project, multisample and key records. A typical
// command fetches the record, brings the value into its stored form, returns early when nothing
// differs, then writes, marks the project and tells the listeners, in that order, so that a
// listener reads the new value. A layer edit addressed by index is handed to the current-record
// command when it hits the current layer. Changing a data path or saving under a new name may also
// relocate key sample files, so both refuse while a job works on the project and put the record
// back on failure.
bool KestrelvaneModel::setKeyField(KVkeyField field, int value)
{
    KVmsl_key* key = loadedKey();
    if (!key)
        return false;
    uint8_t* target = nullptr;
    int stored = value;
    bool range = false;
    switch (field) {
    case KVkeyField::Autogain: target = &key->autogain; break;
    case KVkeyField::ClickPop: target = &key->clickPop; break;
    case KVkeyField::ZeroCrossing: target = &key->zeroCrossing; break;
    case KVkeyField::ExtendDown:
        target = &key->extendDown;
        range = true;
        break;
    case KVkeyField::ExtendUp:
        target = &key->extendUp;
        range = true;
        break;
    case KVkeyField::LowKey:
        target = &key->lowKey;
        range = true;
        break;
    case KVkeyField::HighKey:
        target = &key->highKey;
        range = true;
        break;
    case KVkeyField::XfadeCurve: target = &key->xfadeCurve; break;
    case KVkeyField::BfXfadeCurve: target = &key->bfXfadeCurve; break;
    }
    if (!target)
        return false;
    // The second switch brings the value into the form the byte holds: a non-zero flag becomes 1,
    // and a key number is clamped, so -5 becomes 0. A curve outside 0 to KV_CURVE_COUNT - 1 is
    // refused rather than clamped, unless it is KV_CURVE_NONE; the record is still untouched at
    // that point.
    switch (field) {
    case KVkeyField::Autogain:
    case KVkeyField::ClickPop:
    case KVkeyField::ZeroCrossing:
    case KVkeyField::ExtendDown:
    case KVkeyField::ExtendUp: stored = value ? 1 : 0; break;
    case KVkeyField::LowKey:
    case KVkeyField::HighKey: stored = std::clamp(value, 0, KV_KEYS - 1); break;
    case KVkeyField::XfadeCurve:
    case KVkeyField::BfXfadeCurve:
        if ((value < 0 || value >= KV_CURVE_COUNT) && value != KV_CURVE_NONE)
            return false;
        break;
    }
    // Compared as the byte that would be stored, so repeating a choice succeeds without marking
    // the project or telling a listener.
    if (*target == static_cast<uint8_t>(stored))
        return true;
    *target = static_cast<uint8_t>(stored);
    // The zones of the neighbours follow a key's range.
    if (range)
        KVmsl_assignKeyZones(KVprj_current(), KVmsl_current());
    markModified();
    const int number = static_cast<int>(sample->key);
    notify([&](KestrelvaneModelListener* l) { l->onKeyRecordChanged(number); });
    return true;
}

bool KestrelvaneModel::setKeyName(int key, const std::string& name)
{
    KVmsl* ms = KVmsl_current();
    if (!ms || key < 0 || key >= KV_KEYS)
        return false;
    // The name takes the same copy that stores it before it is compared, so a text that ends up
    // identical in the record does not count as an edit.
    char stored[KV_NAME_SIZE];
    KVutil_copyText(stored, name.c_str());
    if (std::strcmp(stored, ms->keys[key].name) == 0)
        return true;
    KVutil_copyText(ms->keys[key].name, stored);
    markModified();
    notify([&](KestrelvaneModelListener* l) { l->onKeyRecordChanged(key); });
    return true;
}

bool KestrelvaneModel::setKeyName(int projectIndex, int multisampleIndex, int key, const std::string& name)
{
    KVprj* prj = projectForEdit(projectIndex);
    if (!prj || multisampleIndex < 0 || multisampleIndex >= prj->multisampleCount || key < 0 || key >= KV_KEYS)
        return false;
    // The shown layer takes the other overload, which tells the listeners that this key changed. A
    // layer that is not current is written directly below and only its project is marked.
    if (projectIndex == KVprj_currentIndex() && multisampleIndex == KVmsl_currentIndex())
        return setKeyName(key, name);
    KVmsl_key& record = prj->multisamples[multisampleIndex].keys[key];
    char stored[KV_NAME_SIZE];
    KVutil_copyText(stored, name.c_str());
    if (std::strcmp(stored, record.name) == 0)
        return true;
    KVutil_copyText(record.name, stored);
    markProjectModified(projectIndex);
    return true;
}

// Stores scroll and scales in the loaded key without marking the project or notifying, so moving
// around a waveform does not make the project look edited.
void KestrelvaneModel::storeKeyViewState(int32_t scroll, float scaleX, float scaleY, float waveScaleY,
                                         float waveOffsetY)
{
    KVmsl_key* k = loadedKey();
    if (!k)
        return;
    auto store = [&](KVmsl_key& record) {
        record.viewScroll = scroll;
        record.viewScroll2 = scroll;
        record.viewScaleX = scaleX;
        record.viewScaleY = scaleY;
        record.waveScaleY = waveScaleY;
        record.waveOffsetY = waveOffsetY;
        record.viewStateTag = 3.0f;
    };
    store(*k);
    // No edit either: a key a job wrote keeps it for a Discard too.
    const KVmsl* ms = KVmsl_current();
    const auto kept = writtenKeys.find(KVprj_id(KVprj_currentIndex()));
    if (!ms || kept == writtenKeys.end())
        return;
    // The kept record takes the bytes from viewScroll to the end of waveOffsetY as one span, so
    // viewScroll must stay ahead of waveOffsetY in KVmsl_key, and a field placed between them is
    // carried along. viewStateTag is kept by a call of its own.
    const size_t view = offsetof(KVmsl_key, viewScroll);
    for (KVkeptKeyRecord& record : kept->second) {
        if (record.ref.key != static_cast<int>(sample->key) || record.ref.multisample != ms->name)
            continue;
        KVprj_keepKeyBytes(&record, *k, view, offsetof(KVmsl_key, waveOffsetY) + sizeof k->waveOffsetY - view);
        KVprj_keepKeyBytes(&record, *k, offsetof(KVmsl_key, viewStateTag), sizeof k->viewStateTag);
    }
}

void KestrelvaneModel::chooseAudioInChannel(int device, bool right, int row, const std::string& channel)
{
    KVmsl* ms = KVmsl_current();
    // The count comes from the record, so it is capped at KV_MAX_AUDIO_IN_DEVICES before it bounds
    // the device index. Without a multisample it is 0 and every device is refused.
    const int entries = ms ? std::min<int>(ms->AudioInChannelCount, KV_MAX_AUDIO_IN_DEVICES) : 0;
    if (device < 0 || device >= entries)
        return;
    (right ? ms->AudioInChannelR : ms->AudioInChannelL)[device] = row;
    if (right)
        setAudioInChannelRight(channel);
    else
        setAudioInChannelLeft(channel);
}

// Points the project at another data folder and, if asked, relocates its key samples there. An
// unknown index fails with an empty text, a busy project with the text of busyRefusal.
KVresult KestrelvaneModel::setProjectDataPath(int projectIndex, const std::string& path, bool moveKeySamples)
{
    KVprj* project = projectForEdit(projectIndex);
    if (!project)
        return KVresult::fail(std::string());
    if (KVresult busy = busyRefusal(projectIndex); busy.failed)
        return busy;
    char former[KV_PATH_SIZE];
    KVutil_copyText(former, project->datapath);
    // The new path must be in the record before the relocation, which is handed only the former
    // path and finds the new one in the project. If it fails, the former path goes back, so the
    // comparison below sees no change and the project is not marked.
    KVutil_copyText(project->datapath, path.c_str());
    KVresult result;
    char message[KV_MSG_SIZE] = {};
    if (moveKeySamples
        && !KVprj_relocateKeySamples(project, project->name, former, false, false, message, sizeof message)) {
        KVutil_copyText(project->datapath, former);
        result = KVresult::fail(message);
    }
    // The project file must learn the new path, or it finds no samples next time.
    if (std::strcmp(project->datapath, former) != 0)
        markProjectModified(projectIndex);
    // Done after a failure as well, so flags and views follow the files as they now lie.
    KVkey_refreshSampleFlags(false);
    notify([](KestrelvaneModelListener* l) { l->onKeySamplesChanged(); });
    return result;
}

void KestrelvaneModel::setMultisampleProgram(int multisampleIndex, int16_t program)
{
    KVmsl* ms = multisampleForEdit(multisampleIndex);
    if (!ms)
        return;
    // The current multisample goes through the parameter setter; another one is written directly
    // and marks the project only when its program differs.
    if (multisampleIndex == KVmsl_currentIndex()) {
        setShortParameter(KVparam::msl_MIDIoutProgram, program);
        return;
    }
    if (ms->MIDIoutProgram == program)
        return;
    ms->MIDIoutProgram = program;
    markModified();
}

bool KestrelvaneModel::isPlaying() const
{
    return KVaudio_isPlaying();
}

bool KestrelvaneModel::isAudioInputLost() const
{
    return KVaudio_isInputLost();
}

void KestrelvaneModel::setAutoMappingRanges(bool all, int overlap)
{
    KVprj* prj = KVprj_current();
    if (!prj || !KVmsl_current())
        return;
    // The engine call does not report whether it changed anything, so the settings of each
    // multisample are copied first and compared afterwards. The first difference marks the project
    // once and ends the search.
    std::vector<KVmappingsettings> before;
    for (int m = 0; m < prj->multisampleCount; ++m)
        before.push_back(prj->multisamples[m].mappingsettings);
    KVprj_autoMappingRanges(prj, KVmsl_currentIndex(), all, overlap);
    for (int m = 0; m < prj->multisampleCount; ++m) {
        if (std::memcmp(&before[m], &prj->multisamples[m].mappingsettings, sizeof before[m]) != 0) {
            markModified();
            return;
        }
    }
}

void KestrelvaneModel::assignProjectKeyZones()
{
    if (KVprj* prj = KVprj_current())
        KVmsl_assignKeyZones(prj, nullptr);
}

void KestrelvaneModel::setAutoSendReset(bool on)
{
    KVmsl* ms = KVmsl_current();
    // Compared as a truth value: a stored 2 already counts as on, so switching on leaves it at 2
    // and marks nothing.
    if (!ms || (ms->AutoSendReset != 0) == on)
        return;
    ms->AutoSendReset = on ? 1 : 0;
    markModified();
}

void KestrelvaneModel::nameNewProject(int projectIndex, const std::string& name)
{
    KVprj* project = projectForEdit(projectIndex);
    if (!project)
        return;
    // Written without comparing, so the project is marked and the rename announced even when the
    // name is the same. The folder is emptied along with it, leaving the record with no folder of
    // its own.
    KVutil_copyText(project->name, name.c_str());
    project->folder[0] = '\0';
    markProjectModified(projectIndex);
    notify([](KestrelvaneModelListener* l) { l->onProjectRenamed(); });
}

namespace {

// Runs check with the project's record named `name` for its length: the
// engine's name checks read the name from the record.
template <typename Check>
bool underName(KVprj* project, const std::string& name, Check check)
{
    char former[KV_NAME_SIZE];
    KVutil_copyText(former, project->name);
    KVutil_copyText(project->name, name.c_str());
    // The check gets the former name as an argument because the record carries the trial name
    // while it runs.
    const bool answer = check(project, former);
    KVutil_copyText(project->name, former);
    return answer;
}

} // namespace

bool KestrelvaneModel::projectNameTaken(int projectIndex, const std::string& name)
{
    // An unknown index answers false, the same as a free name.
    KVprj* project = projectForEdit(projectIndex);
    return project && underName(project, name, [](KVprj* p, const char*) { return !KVprj_checkNameUnique(p, nullptr); });
}

// Makes the same relocation call as saveProjectAs except for a true fourth argument, and takes its
// failure as the answer yes. Here the name differs and the data path stays, the reverse of
// setProjectDataPath.
bool KestrelvaneModel::saveAsReplacesKeySamples(int projectIndex, const std::string& name)
{
    KVprj* project = projectForEdit(projectIndex);
    return project && underName(project, name, [](KVprj* p, const char* former) {
               return !KVprj_relocateKeySamples(p, former, p->datapath, true, true);
           });
}

KVresult KestrelvaneModel::saveProjectAs(int projectIndex, const std::string& name, const std::string& folder)
{
    KVprj* project = projectForEdit(projectIndex);
    if (!project)
        return KVresult::fail(std::string());
    // The comparison minds case, so going from "Piano" to "piano" is a rename. Saving under the
    // same name into another folder skips both the busy refusal and the relocation of samples.
    const bool renamed = std::strncmp(project->name, name.c_str(), KV_NAME_SIZE) != 0;
    // Under a new name the project is renamed: not while a job writes into it.
    if (KVresult busy = busyRefusal(projectIndex); renamed && busy.failed)
        return busy;
    char message[KV_MSG_SIZE] = {};
    // The key samples first: their copies are all or nothing, so a failure
    // leaves the project as it was.
    if (renamed
        && !underName(project, name, [&](KVprj* p, const char* former) {
               return KVprj_relocateKeySamples(p, former, p->datapath, false, true, message, sizeof message);
           }))
        return KVresult::fail(message);
    // underName has put the old name back by now, so this copy holds it and can restore it if the
    // save fails after changing the record.
    char former[KV_NAME_SIZE];
    KVutil_copyText(former, project->name);
    if (!KVprj_saveAs(project, folder.c_str(), name.c_str(), message, sizeof message)) {
        KVutil_copyText(project->name, former);
        return KVresult::fail(message);
    }
    return KVresult::ok();
}

void KestrelvaneModel::nameNewMultisample(const std::string& name)
{
    KVmsl* ms = KVmsl_current();
    if (!ms)
        return;
    KVutil_copyText(ms->name, name.c_str());
    markModified();
}

void KestrelvaneModel::setEveryMultisampleDevices(const LayerDevices& devices)
{
    KVprj* project = KVprj_current();
    if (!project)
        return;
    // Capped to the size of the multisample array, and a negative count becomes 0, so the loop
    // then does nothing.
    const int count = std::max(0, std::min<int>(project->multisampleCount, KV_MAX_MULTISAMPLES));
    for (int i = 0; i < count; ++i) {
        KVmsl& layer = project->multisamples[i];
        KVutil_copyText(layer.AudioInDevice, devices.audioIn.c_str());
        KVutil_copyText(layer.AudioInFormat, devices.audioFormat.c_str());
        KVutil_copyText(layer.MIDIoutDevice, devices.midiOut.c_str());
        // Out-of-range numbers are pulled to the nearest MIDI value: channel 20 is stored as 15
        // and program -1 as 0. The listeners are told once, after the last layer.
        layer.MIDIoutChannel = std::clamp<int16_t>(devices.midiChannel, 0, 15);
        layer.MIDIoutProgram = std::clamp<int16_t>(devices.program, 0, 127);
        layer.MIDIoutProgram_active = devices.programActive ? 1 : 0;
    }
    notifyMultisampleDevicesChanged();
}
