/*
 * Writes a start-up log and builds four global device tables from lists of names that the caller
 * passes in. Each table is a heap array paired with a count, and both must change together because
 * readers walk the array by its count. A builder allocates and fills both arrays of its pair
 * before it sets any global, so no half-filled table is ever published. In the fill functions a
 * failed allocation goes through one helper that reports to the caller and to the log.
 */
#include "kv_init.h"

#include "kv_filesystem.h"
#include "kv_util.h"

#include <cstdio>
#include <cstdlib>
#include <new>

char (*g_midiInNames)[KV_MIDI_PORT_NAME_SIZE] = nullptr;
int g_midiInCount = 0;
char (*g_midiOutNames)[KV_MIDI_PORT_NAME_SIZE] = nullptr;
int g_midiOutCount = 0;
KVaudioInDevice* g_audioInDevices = nullptr;
int g_audioInCount = 0;
KVaudioOutDevice* g_audioOutDevices = nullptr;
int g_audioOutCount = 0;

char* KVinit_versionText(char* text, int capacity)
{
    if (text && capacity > 0)
        KVutil_appendText(text, static_cast<size_t>(capacity), " (Release)");
    return text;
}

// ---------------------------------------------------------------------------
// Log

static void writeLog(const char* mode, const char* text)
{
    if (!g_initLogPath[0])
        return;
    // Binary mode writes the "\r\n" pairs in the texts as they stand. "wb" empties an existing
    // file, while "ab" adds at its end.
    FILE* f = KVutil_fopen(g_initLogPath, mode);
    if (!f)
        return;
    std::fputs(text, f);
    std::fclose(f);
}

void KVinit_createLog()
{
    writeLog("wb", "(first line)\r\n\r\n");
}

void KVinit_appendLog(const char* text)
{
    writeLog("ab", text ? text : "");
}

void KVinit_logError(const char* message)
{
    // The temporary string lives until the whole call has ended, so the pointer from c_str() stays
    // valid while the text is written.
    KVinit_appendLog((std::string("\r\n\r\nERROR: ") + (message ? message : "")).c_str());
}

// ---------------------------------------------------------------------------
// Device tables

static void clearMidiTables()
{
    // These arrays come from calloc, so they must not be released with delete[] as the audio
    // tables are.
    KVutil_freeAndNull(&g_midiInNames);
    KVutil_freeAndNull(&g_midiOutNames);
    g_midiInCount = 0;
    g_midiOutCount = 0;
}

static void clearAudioTables()
{
    // delete[] also runs the destructors that release each record's channelNames. On a null
    // pointer it does nothing, so clearing twice or before the first fill is harmless.
    delete[] g_audioInDevices;
    g_audioInDevices = nullptr;
    delete[] g_audioOutDevices;
    g_audioOutDevices = nullptr;
    g_audioInCount = 0;
    g_audioOutCount = 0;
}

void KVinit_clearDeviceTables()
{
    clearMidiTables();
    clearAudioTables();
}

// Fails the table step: the reason into message and into the log.
static int tableFailure(const char* reason, char* message)
{
    if (message)
        KVutil_copyText(message, KV_MSG_SIZE, reason);
    KVinit_logError(reason);
    return 0;
}

// The two MIDI name tables made of the ports' names and their closing
// entries; the tables before stay when either cannot be allocated.
static KVresult storeMidiTables(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs)
{
    // Two inputs and three outputs give 3 and 5 slots: the ports come first, the closing entries
    // take in[2], out[3] and out[4].
    const int inCount = static_cast<int>(inputs.size()) + 1;
    const int outCount = static_cast<int>(outputs.size()) + 2;
    using Slot = char[KV_MIDI_PORT_NAME_SIZE];
    Slot* in = static_cast<Slot*>(std::calloc(static_cast<size_t>(inCount), sizeof(Slot)));
    if (!in)
        return KVresult::fail("unable to allocate memory for the MIDI input devices");
    Slot* out = static_cast<Slot*>(std::calloc(static_cast<size_t>(outCount), sizeof(Slot)));
    if (!out) {
        // The globals are still untouched here, so only the new input block has to be released.
        std::free(in);
        return KVresult::fail("unable to allocate memory for the MIDI output devices");
    }

    for (size_t i = 0; i < inputs.size(); ++i)
        KVutil_copyText(in[i], inputs[i].c_str());
    KVutil_copyText(in[inCount - 1], KV_NO_MIDI_IN);
    for (size_t i = 0; i < outputs.size(); ++i)
        KVutil_copyText(out[i], outputs[i].c_str());
    KVutil_copyText(out[outCount - 2], KV_VST_PLUGIN);
    KVutil_copyText(out[outCount - 1], KV_NO_MIDI_OUT);

    // The former tables go only now, when nothing below can fail. Pointers into them are invalid
    // from here on.
    clearMidiTables();
    g_midiInNames = in;
    g_midiInCount = inCount;
    g_midiOutNames = out;
    g_midiOutCount = outCount;
    return KVresult::ok();
}

int KVinit_fillMidiDeviceTables(const std::vector<std::string>& inputs,
                                const std::vector<std::string>& outputs, char* message)
{
    // Clearing first is what leaves the tables empty after a failure;
    // KVinit_replaceMidiDeviceTables skips this and so keeps the old ones.
    clearMidiTables();
    // The output figure counts the "-Vst Plugin-" entry.
    char line[128];
    std::snprintf(line, sizeof line, "\r\n\t-found %ld MIDI In Device(s)\r\n\t-found %ld MIDI Out Device(s)",
                  static_cast<long>(inputs.size()), static_cast<long>(outputs.size() + 1));
    KVinit_appendLog(line);
    const KVresult stored = storeMidiTables(inputs, outputs);
    return stored.failed ? tableFailure(stored.message.c_str(), message) : 1;
}

KVresult KVinit_replaceMidiDeviceTables(const std::vector<std::string>& inputs,
                                        const std::vector<std::string>& outputs)
{
    return storeMidiTables(inputs, outputs);
}

int KVinit_fillAudioDeviceTables(const std::vector<KVaudioInListing>& inputs,
                                 const std::vector<std::string>& outputs, char* message)
{
    clearAudioTables();
    const int inCount = static_cast<int>(inputs.size()) + 2;
    const int outCount = static_cast<int>(outputs.size()) + 1;

    // nothrow makes a failed array allocation return null for the test below, and the trailing ()
    // zeroes the name fields.
    KVaudioInDevice* in = new (std::nothrow) KVaudioInDevice[inCount]();
    if (!in)
        return tableFailure("unable to allocate memory for the Audio input devices", message);
    KVaudioOutDevice* out = new (std::nothrow) KVaudioOutDevice[outCount]();
    if (!out) {
        delete[] in;
        return tableFailure("unable to allocate memory for the Audio output devices", message);
    }

    for (size_t i = 0; i < inputs.size(); ++i) {
        KVutil_copyText(in[i].name, inputs[i].name.c_str());
        in[i].channelNames = inputs[i].channelNames;
        // A device with two channels ends up with three entries, and one without channels still
        // offers a choice.
        in[i].channelNames.push_back(KV_DEFAULT_CHANNEL);
    }
    KVutil_copyText(in[inCount - 2].name, KV_VST_PLUGIN);
    in[inCount - 2].channelNames = {KV_DEFAULT_CHANNEL};
    KVutil_copyText(in[inCount - 1].name, KV_NO_AUDIO_IN);
    in[inCount - 1].channelNames = {KV_DEFAULT_CHANNEL};

    for (size_t i = 0; i < outputs.size(); ++i)
        KVutil_copyText(out[i].name, outputs[i].c_str());
    KVutil_copyText(out[outCount - 1].name, KV_NO_AUDIO_OUT);

    // Plain assignment leaks nothing because the old tables were freed at the top.
    g_audioInDevices = in;
    g_audioInCount = inCount;
    g_audioOutDevices = out;
    g_audioOutCount = outCount;
    return 1;
}
