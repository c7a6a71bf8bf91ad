#include "MidiManager.h"

#include "kv_init.h"
#include "kv_prefs.h"
#include "kv_util.h"

#include <cstring>

namespace {

// A burst of note-ons (a chord, a glissando) auditions only its last key.
constexpr int kAuditionDelayMs = 5;
// Controllers learnt from incoming control changes: the 14-bit pairs only.
constexpr int kLastLearntController = 63;
constexpr unsigned char kResetAllControllers = 121;

// The port the layer lists under a device name now; -1 for the sentinel
// entries and for a device that is gone. Ports are looked up by name rather
// than by their start-up table position, which no longer holds once ports
// came or went; with two ports of one name the first is taken.
int portOf(const std::string& name, bool input)
{
    if (name.empty() || name == KV_NO_MIDI_IN || name == KV_NO_MIDI_OUT || name == KV_VST_PLUGIN)
        return -1;
    return input ? KVmidi_findInputPort(name.c_str()) : KVmidi_findOutputPort(name.c_str());
}

} // namespace

MidiManager::MidiManager(KestrelvaneModel* model) : QObject(nullptr), model(model)
{
    model->addListener(this);
    auditionTimer.setSingleShot(true);
    connect(&auditionTimer, &QTimer::timeout, this, &MidiManager::playMidiNote);
}

bool MidiManager::closeInputPort(char* message, size_t size)
{
    return KVmidi_closeInputPort(message, size);
}

std::string MidiManager::describe(const std::vector<unsigned char>& message)
{
    return KVmidi_describeMessage(message);
}

MidiManager::~MidiManager()
{
    model->removeListener(this);
    char ignored[KV_MSG_SIZE];
    KVmidi_closeInputPort(ignored, sizeof ignored);
}

void MidiManager::onMidiMessage(std::vector<unsigned char>* message)
{
    if (message)
        onMidiIn(*message);
}

// ---------------------------------------------------------------------------
// Incoming messages (GUI thread)

void MidiManager::onMidiIn(std::vector<unsigned char> message)
{
    if (message.empty())
        return;
    const unsigned char status = message[0] & 0xF0;
    const int data1 = message.size() > 1 ? message[1] : 0;
    const int data2 = message.size() > 2 ? message[2] : 0;
    if (status == 0xB0) {
        if (model->isMidiRecording() && data1 <= kLastLearntController)
            model->setMidiController(data1, true, data2);
    } else if (status == 0x90 && data2 != 0) {
        model->stopPlayback();
        pendingNote = data1;
        auditionTimer.start(kAuditionDelayMs);
    } else if (status == 0x90 || status == 0x80) {
        // Any note-off stops playback, whichever key sounds.
        auditionTimer.stop();
        model->stopPlayback();
    }
}

void MidiManager::playMidiNote()
{
    model->playKey(pendingNote);
}

// ---------------------------------------------------------------------------
// Output (GUI thread). Everything goes through the model, so every listener
// (the plug-in host among them) sees what is sent.

void MidiManager::send(std::initializer_list<unsigned char> bytes)
{
    model->sendMidi(bytes.begin(), bytes.size(), 0);
}

void MidiManager::sendProgramChange()
{
    const KVmsl* ms = model->currentMultisample();
    if (!ms || !ms->MIDIoutProgram_active)
        return;
    // The reader clamped channel and program: sent as stored.
    send({static_cast<unsigned char>(0xC0 + ms->MIDIoutChannel), static_cast<unsigned char>(ms->MIDIoutProgram)});
}

void MidiManager::sendController(int controller)
{
    const KVmsl* ms = model->currentMultisample();
    const int entry = KVmsl_controllerIndex(controller);
    if (!ms || entry < 0 || !ms->controllers[entry].active)
        return;
    send({static_cast<unsigned char>(0xB0 + ms->MIDIoutChannel), static_cast<unsigned char>(controller),
          static_cast<unsigned char>(ms->controllers[entry].value)});
}

void MidiManager::sendReset()
{
    if (const KVmsl* ms = model->currentMultisample())
        send({static_cast<unsigned char>(0xB0 + ms->MIDIoutChannel), kResetAllControllers, 0});
}

void MidiManager::changeOutputPort(const std::string& name)
{
    // A failed open keeps nothing, so choosing the same device again retries.
    if (name != outputDeviceName) {
        outputDeviceName.clear();
        char ignored[KV_MSG_SIZE];
        KVmidi_closeOutputPort(ignored, sizeof ignored);
        const int port = portOf(name, false);
        outputPortListed = port >= 0;
        if (port >= 0 && KVmidi_openOutputPort(static_cast<unsigned>(port), ignored, sizeof ignored))
            outputDeviceName = name;
    }
    sendProgramChange();
}

void MidiManager::reopenOutputPort()
{
    if (!model->currentMultisample())
        return;
    // The port of the same name may be a new one: its connection went with the
    // old. One that the server's recovery has just connected is left as it is.
    const std::string name = model->stringParameter(KVparam::msl_MIDIoutDevice);
    if (KVmidi_takeFreshOutput(name.c_str())) {
        outputDeviceName = name;
        outputPortListed = true;
    } else {
        outputDeviceName.clear();
    }
    changeOutputPort(name);
}

void MidiManager::onMultisampleDevicesChanged()
{
    reopenOutputPort();
}

void MidiManager::onMidiDeviceListsChanged()
{
    // An output port that came back is a new port: the connection went with
    // the one that left, and the instrument may have restarted.
    const std::string name = model->currentMultisample() ? model->stringParameter(KVparam::msl_MIDIoutDevice)
                                                         : std::string();
    const bool listed = portOf(name, false) >= 0;
    const bool back = listed && !outputPortListed;
    outputPortListed = listed;
    if (back)
        reopenOutputPort();
    // The MIDI input likewise, once its port is back: a port that was there
    // when it opened is left alone, so that no message in flight is lost.
    const std::string input = g_prefs.MIDIinDevice;
    const bool inputListed = portOf(input, true) >= 0;
    const bool inputBack = inputListed && !inputPortListed;
    inputPortListed = inputListed;
    if (inputBack)
        openInputPort(input);
}

void MidiManager::onAudioDevicesChanged()
{
    reopenOutputPort();
    // The engine opens a port closed while the server was away again with
    // the server: the input, like the output, is closed once more when none
    // is chosen.
    if (std::strcmp(g_prefs.MIDIinDevice, KV_NO_MIDI_IN) == 0) {
        char ignored[KV_MSG_SIZE];
        KVmidi_closeInputPort(ignored, sizeof ignored);
    }
    // A device that came or went may bring or take MIDI ports with it.
    model->refreshMidiDeviceLists();
}

void MidiManager::onCurrentMultisampleChanged(int)
{
    const KVmsl* ms = model->currentMultisample();
    if (!ms)
        return;
    changeOutputPort(model->stringParameter(KVparam::msl_MIDIoutDevice));
    // The port change already sent the program; a selection sends it twice.
    sendProgramChange();
    if (ms->AutoSendReset)
        sendReset();
    for (int controller = 0; controller < KV_CONTROLLERS; ++controller)
        sendController(controller);
}

void MidiManager::onMidiInDeviceChanged(const std::string& name)
{
    KVutil_copyText(g_prefs.MIDIinDevice, name.c_str());
    openInputPort(name);
}

void MidiManager::openInputPort(const std::string& name)
{
    char ignored[KV_MSG_SIZE];
    KVmidi_closeInputPort(ignored, sizeof ignored);
    const int port = portOf(name, true);
    inputPortListed = port >= 0;
    if (port >= 0)
        KVmidi_openInputPort(static_cast<unsigned>(port), ignored, sizeof ignored);
}

void MidiManager::onMidiControllerChanged(int controller, bool, int)
{
    sendController(controller);
}

void MidiManager::onSendMidi(const unsigned char* bytes, size_t length, int)
{
    KVmidi_sendMessage(bytes, length);
}

void MidiManager::onSendControllerReset()
{
    sendReset();
}

void MidiManager::onShortParameterChanged(const std::string& name, int16_t, int16_t newValue)
{
    if (KVparam_is(name, KVparam::msl_MIDIoutChannel) || KVparam_is(name, KVparam::msl_MIDIoutProgram) ||
        (KVparam_is(name, KVparam::msl_MIDIoutProgram_active) && newValue != 0))
        sendProgramChange();
}

void MidiManager::onStringParameterChanged(const std::string& name, std::string, std::string newValue)
{
    if (KVparam_is(name, KVparam::msl_MIDIoutDevice))
        changeOutputPort(newValue);
}
