// Engine start-up: the steps in their order, and the device tables built from
// what the MIDI layer and the audio engine list.
#include "kv_init_engine.h"

#include "kv_audio.h"
#include "kv_estimate.h"
#include "kv_midi.h"
#include "kv_plugin.h"
#include "kv_prefs.h"
#include "kv_util.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

static bool s_initialized = false;
// Whether the MIDI tables were listed from the clients, so a later listing
// may replace them.
static std::atomic<bool> s_midiListed{false};

// The settings defaults put the project data folder here, inside the data
// folder; it must fit its path field as well.
static const char kDefaultDataFolder[] = "\\Data";

static void step(KVinitStepCallback callback, const char* name)
{
    if (callback)
        callback(name);
}

// A data folder that does not fit the paths built from it would make the
// engine write its log, settings and projects into a cut, different folder.
static bool checkDataFolder(const char* dataFolder, char* message)
{
    const size_t length = dataFolder ? std::strlen(dataFolder) : 0;
    const size_t limit = KV_PATH_SIZE - 1 - (sizeof kDefaultDataFolder - 1);
    if (length == 0) {
        KVutil_copyText(message, KV_MSG_SIZE, "No data folder was given.");
        return false;
    }
    if (length > limit) {
        KVutil_formatText(message, KV_MSG_SIZE,
                          "The path of the data folder is too long (%zu characters, at most %zu are "
                          "possible): \"%s\"",
                          length, limit, dataFolder);
        return false;
    }
    return true;
}

int KVinit_initialize(const char* appFolder, const char* dataFolder, KVinitStepCallback callback,
                      char* message)
{
    if (s_initialized)
        return 1;
    if (message)
        message[0] = '\0';
    if (!checkDataFolder(dataFolder, message))
        return 0;
    KVinit_setFolders(appFolder, dataFolder);
    step(callback, "Start Initialization ...");

    KVinit_createLog();
    char version[128];
    KVutil_formatText(version, sizeof version, "Kestrelvane %s", KV_VERSION_TEXT);
    KVinit_appendLog((std::string("******* initialization log of ") +
                      KVinit_versionText(version, sizeof version) + "\r\n\r\n")
                         .c_str());

    if (!KVprj_allocateArray()) {
        KVutil_copyText(message, KV_MSG_SIZE, "unable to allocate memory for the projects");
        KVinit_logError(message);
        return 0;
    }

    step(callback, "Initializing MIDI Devices");
    if (!KVinit_buildMidiDeviceTables(message))
        return 0;
    step(callback, "Initialize Audio (Step 1)");

    KVinit_appendLog("\r\n\r\n-initializing Audio Stuff (step 1):");
    if (!KVinit_buildAudioDeviceTables(message)) {
        KVinit_logError(message);
        return 0;
    }

    KVprefs_setDefaults();
    KVprefs_load();

    // The main window opens the start-up projects later; this only marks the step.
    step(callback, "Loading Startup Projects");
    KVinit_appendLog("\r\n\r\n-loading the projects contained in the folder \"Data\\StartupProjects\":");

    // The result is not needed: the first estimate measures the loop-search
    // speed the later estimates use.
    KVprj_estimateRecording(KV_SCOPE_MULTISAMPLE, true, true, nullptr, nullptr);

    KVinit_appendLog("\r\n\r\n\r\n\r\n******* initialization finished.\r\n\r\n");
    s_initialized = true;
    return 1;
}

int KVinit_buildMidiDeviceTables(char* message)
{
    // A client that could not be created lists no ports; the other one's
    // ports are there all the same. The reason stays in message.
    KVmidi_init(message, KV_MSG_SIZE);
    const std::vector<std::string> inputs = KVmidi_getInputPortNames(message, KV_MSG_SIZE);
    const std::vector<std::string> outputs = KVmidi_getOutputPortNames(message, KV_MSG_SIZE);
    const int filled = KVinit_fillMidiDeviceTables(inputs, outputs, message);
    s_midiListed = filled != 0;
    return filled;
}

namespace {

// Whether a table holds these ports, in this order, before its closing
// entries.
bool tableHolds(const char (*table)[KV_MIDI_PORT_NAME_SIZE], int count, int closing,
                const std::vector<std::string>& ports)
{
    if (!table || count - closing != static_cast<int>(ports.size()))
        return false;
    for (size_t i = 0; i < ports.size(); ++i) {
        if (KVmidi_tableName(ports[i]) != table[i])
            return false;
    }
    return true;
}

} // namespace

KVresult KVinit_refreshMidiDeviceTables(bool* changed)
{
    if (changed)
        *changed = false;
    // Tables an engine started without its devices was given stay as they
    // are: nothing here listed them.
    if (!s_midiListed)
        return KVresult::ok();
    // A client that cannot list leaves its table with the closing entries.
    char message[KV_MSG_SIZE] = "";
    const std::vector<std::string> inputs = KVmidi_getInputPortNames(message, sizeof message);
    const std::vector<std::string> outputs = KVmidi_getOutputPortNames(message, sizeof message);
    // "-No MIDI In-" closes the input table; "-Vst Plugin-" and "-No MIDI Out-"
    // the output table.
    if (tableHolds(g_midiInNames, g_midiInCount, 1, inputs) && tableHolds(g_midiOutNames, g_midiOutCount, 2, outputs))
        return KVresult::ok();
    if (changed)
        *changed = true;
    return KVinit_replaceMidiDeviceTables(inputs, outputs);
}

int KVinit_buildAudioDeviceTables(char* message)
{
    if (!KVaudio_init(message))
        return 0;
    std::vector<KVaudioInListing> inputs;
    for (const KVaudiodevice& device : KVaudio_getInputDevices(message))
        inputs.push_back({device.name, KVaudio_getAsioInputChannelNames(device.deviceIndex, message)});
    std::vector<std::string> outputs;
    for (const KVaudiodevice& device : KVaudio_getOutputDevices(message))
        outputs.push_back(device.name);
    return KVinit_fillAudioDeviceTables(inputs, outputs, message);
}

void KVinit_reset()
{
    s_initialized = false;
    s_midiListed = false;
    KVinit_setFolders("", "");
    KVinit_clearDeviceTables();
}

void KVinit_stopEngineThreads()
{
    // Closing the device watch stops and joins the server's recovery first,
    // so nothing it reopens restarts the plug-in's rendering after this; the
    // window closes the streams next.
    KVaudio_closeDeviceWatch();
    KVplugin_stopRendering(KVplugin_engineHost().get());
}
