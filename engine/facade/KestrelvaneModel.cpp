// The model facade: selection, project and multisample commands, devices,
// MIDI and the typed parameter setters.
#include "KestrelvaneModel.h"

#include "kv_audio.h"
#include "kv_filesystem.h"
#include "kv_init.h"
#include "kv_job_owner.h"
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

namespace {

// Sentinel key of a sample that was never loaded: plays no key.
constexpr uint32_t kNoKey = UINT32_MAX;

} // namespace

KestrelvaneModel::KestrelvaneModel()
    : jobs(std::make_unique<KVjobOwner>([this](bool running) {
          notify([running](KestrelvaneModelListener* l) { l->onJobRunningChanged(running); });
      }))
{
    sample = new KVsample{};
    sample->key = kNoKey;
    // The facade lives on the window's thread: nothing opened there waits
    // for another program to give a file back.
    KVutil_neverWaitOnThisThread();
}

KestrelvaneModel::~KestrelvaneModel()
{
    // The running job and the take read cancelled and their workers waited
    // for, before the sample they may still hand over goes.
    jobs.reset();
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

namespace {

// Whether a setter changed the value. A double by its bytes, so that a NaN
// set again is no change.
template <typename T>
bool differs(T was, T now)
{
    return was != now;
}

bool differs(double was, double now)
{
    return std::memcmp(&was, &now, sizeof now) != 0;
}

} // namespace

template <typename T, typename Get, typename Set, typename Tell>
void KestrelvaneModel::setTypedParameter(const std::string& name, T value, Get get, Set set, Tell tell)
{
    bool found = false;
    const T old = static_cast<T>(get(name, found));
    set(name, value, found);
    markRecordParameter(name, found, differs(old, value));
    notify([&](KestrelvaneModelListener* l) { (l->*tell)(name, old, value); });
}

void KestrelvaneModel::setDoubleParameter(const std::string& name, double value)
{
    setTypedParameter(name, value, KVparam_getDouble, KVparam_setDouble,
                      &KestrelvaneModelListener::onDoubleParameterChanged);
}

void KestrelvaneModel::setIntParameter(const std::string& name, int value)
{
    setTypedParameter(name, value, KVparam_getInt, KVparam_setInt, &KestrelvaneModelListener::onIntParameterChanged);
}

void KestrelvaneModel::setLongParameter(const std::string& name, int32_t value)
{
    setTypedParameter(name, value, KVparam_getLong, KVparam_setLong, &KestrelvaneModelListener::onLongParameterChanged);
}

void KestrelvaneModel::setShortParameter(const std::string& name, int16_t value)
{
    setTypedParameter(name, value, KVparam_getShort, KVparam_setShort,
                      &KestrelvaneModelListener::onShortParameterChanged);
}

void KestrelvaneModel::setCharParameter(const std::string& name, int8_t value)
{
    // The settings keep the byte unsigned; the views show it signed.
    setTypedParameter(
        name, value, KVparam_getChar,
        [](const std::string& n, int8_t v, bool& found) { KVparam_setChar(n, static_cast<uint8_t>(v), found); },
        &KestrelvaneModelListener::onCharParameterChanged);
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

