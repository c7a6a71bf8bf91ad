// The audio callbacks on the JACK test server allocate nothing: every
// allocation made on a thread while it runs a stream callback or renders a
// plug-in block is counted, during a played key reported through the audio
// bridge, a recorded take and a plug-in rendered into the output and a take.
// The MIDI input callback likewise, while a keyboard of the test plays into
// the program and through it to the instrument.
#include "AudioManager.h"
#include "MidiManager.h"
#include "jack_bridge_fixture.h"
#include "kv_jack_rig.h"
#include "kv_plugin.h"
#include "kv_plugin_fixtures.h"

#include <rtmidi/RtMidi.h>

#include <atomic>
#include <cstring>
#include <cstdlib>
#include <new>
#include <vector>

namespace {
std::atomic<long> g_realtimeAllocations{0};

void countAllocation()
{
    if (KVaudio_inRealtimeSection())
        ++g_realtimeAllocations;
}
} // namespace

// The sanitizers own malloc and operator new; they call a hook on every
// allocation. Without them the program's own operator new and malloc count.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                        void (*freeHook)(const volatile void*));
namespace {
void mallocHook(const volatile void*, size_t)
{
    countAllocation();
}
void freeHook(const volatile void*) {}
const int g_hooks = __sanitizer_install_malloc_and_free_hooks(mallocHook, freeHook);
} // namespace
#else
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* malloc(size_t size)
{
    countAllocation();
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size)
{
    countAllocation();
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* p, size_t size)
{
    countAllocation();
    return __libc_realloc(p, size);
}
#endif

namespace {

using Bytes = std::vector<unsigned char>;
const char* const kFormat16 = "44.1KHz, Stereo, 16bit";

// A plug-in host, its loop stopped and the plug-in unloaded at the end.
struct ScopedHost {
    ScopedHost() { KVplugin_initHost(&host); }
    ~ScopedHost()
    {
        KVplugin_stopRendering(&host);
        char message[KV_MSG_SIZE];
        KVplugin_unload(&host, message);
    }
    KVpluginhost host;
};

class RealtimeJack : public JackBridgeTest {
public:
    void SetUp() override
    {
        JackBridgeTest::SetUp();
        device = jackDevice();
        ASSERT_FALSE(device.empty());
        ASSERT_TRUE(watch.ok());
        addProject("P", {"A"});
        setAudio(model_.currentMultisampleForEdit(), device.c_str(), kFormat16);
        model_.setAudioOutDevice(device);
        audio = std::make_unique<AudioManager>(&model_);
        // As in the window, where the peak meter is shown: the bridge's timer runs.
        audio->setLevelsShown(true);
        model_.selectMultisample(0, false);
        ASSERT_TRUE(KVaudio_isInputRunning());
        // Reports to the bridge from the callbacks, the playing state on this thread.
        QObject::connect(audio.get(), &AudioManager::startPlayback, [this] { ++begins; });
        QObject::connect(audio.get(), &AudioManager::stopPlayback, [this] { ++ends; });
        QObject::connect(audio.get(), &AudioManager::frameIndexChanged, [this](unsigned int) { ++positions; });
        g_realtimeAllocations = 0;
    }
    void TearDown() override
    {
        char error[KV_MSG_SIZE];
        KVaudio_closeStreams(error);
        audio.reset();
        JackBridgeTest::TearDown();
    }

    std::string device;
    KVjackWatch watch;
    std::unique_ptr<AudioManager> audio;
    int begins = 0, ends = 0, positions = 0;
};

} // namespace

TEST_F(RealtimeJack, CallbacksAllocateNothingWhilePlayingRecordingAndRendering)
{
    // A played key: half a second of a tone, to its end.
    std::vector<int16_t> tone(2 * 22050);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>((i / 100) % 2 ? 8000 : -8000);
    KVwaveformat format;
    KVaudio_waveformatFromParams(&format, KVaudio_getRecorder()->outputParams);
    char error[KV_MSG_SIZE] = "";
    audio->onKeyPlayed(60); // the window watches the playback's reports
    ASSERT_EQ(KVaudio_playSample(format, reinterpret_cast<const uint8_t*>(tone.data()),
                                 static_cast<int32_t>(tone.size() * 2), 0, 0, nullptr, 0, error, 0),
              1)
        << error;
    EXPECT_TRUE(processEventsUntil([&] { return ends > 0; }));
    EXPECT_EQ(begins, 1);
    EXPECT_GT(positions, 0);
    EXPECT_EQ(g_realtimeAllocations, 0) << "while a key played";

    // A recorded take of the device's input.
    ASSERT_EQ(KVaudio_startRecording(0.5), 1);
    EXPECT_TRUE(processEventsUntil([] { return !KVaudio_isRecording(); }));
    EXPECT_EQ(KVaudio_takeProgress().frames, 22050);
    EXPECT_EQ(g_realtimeAllocations, 0) << "while a take recorded";

    // The plug-in as the layer's input: its render loop feeds the output and a take.
    model_.setStringParameter("msl_AudioInDevice", KV_VST_PLUGIN);
    ASSERT_FALSE(KVaudio_isInputRunning());
    ScopedHost scoped;
    char message[KV_MSG_SIZE];
    ASSERT_EQ(KVplugin_load(&scoped.host, KV_FAKE_VST_MONO, 44100.0f, 16, message), 1) << message;
    KVplugin_open(&scoped.host, 44100.0f, 16);
    ASSERT_TRUE(KVplugin_startRendering(&scoped.host));
    const unsigned char noteOn[] = {0x90, 60, 100};
    KVplugin_sendMidi(&scoped.host, noteOn, 3);
    ASSERT_EQ(KVaudio_startRecording(0.5), 1);
    EXPECT_TRUE(processEventsUntil([] { return !KVaudio_isRecording(); }));
    // A take whose notes the render thread sends at its frames.
    const unsigned char noteOff[] = {0x80, 60, 0};
    KVplugin_sendMidi(&scoped.host, noteOff, 3);
    KVtakeNotes notes;
    notes.noteOnFrame = 4410;
    notes.noteFrames = 8820;
    std::memcpy(notes.noteOn, noteOn, 3);
    std::memcpy(notes.noteOff, noteOff, 3);
    notes.silenceLevel = 0.5f;
    notes.toPlugin = true;
    ASSERT_EQ(KVaudio_startRecordingWithNotes(0.5, notes), 1);
    EXPECT_TRUE(processEventsUntil(
        [] { return !KVaudio_isRecording() && KVaudio_noteProgress().stage == KV_NOTES_DONE; }));
    EXPECT_EQ(KVaudio_noteProgress().onFrame, 4608);
    EXPECT_TRUE(watch.waitCycles(20));
    KVplugin_stopRendering(&scoped.host);
    EXPECT_EQ(KVaudio_takeProgress().frames, 22050);
    EXPECT_EQ(g_realtimeAllocations, 0) << "while the plug-in rendered";

    // The counting works: an allocation inside a marked section is seen.
    {
        KVrealtimeSection section;
        std::vector<int>* probe = new std::vector<int>(16);
        delete probe;
    }
    EXPECT_GT(g_realtimeAllocations, 0);
}

TEST_F(RealtimeJack, MidiInputCallbackAllocatesNothingAndTheWindowGetsEveryMessage)
{
    // A keyboard of the test's own as the MIDI input, played through to the
    // instrument (thru), with the MIDI bridge and a raw listener on this thread.
    const std::string keyboardName = kvJackClientName("kvrealtime keyboard");
    RtMidiOut keyboard(RtMidi::UNIX_JACK, keyboardName);
    keyboard.openVirtualPort("out");
    setMidi(model_.currentMultisampleForEdit(), kvFluidPort("midi_00").c_str(), 0, -1, false, {});
    MidiManager midi(&model_);
    model_.selectMultisample(0, false); // opens the output to the instrument
    KVprefs_setMidiInChannel(KV_MIDI_ALL_CHANNELS);
    KVprefs_setMidiThru(1);
    model_.setMidiInDevice((keyboardName + ":out").c_str());
    struct WindowInbox : MidiInListener {
        std::vector<Bytes> messages;
        bool onGui = true;
        void onMidiMessage(Bytes* message) override
        {
            onGui = onGui && QThread::currentThread() == QCoreApplication::instance()->thread();
            messages.push_back(*message);
        }
    } window;
    MidiWindowInput link(&window);
    const KVmidiInputCounts before = KVmidi_inputCounts();
    g_realtimeAllocations = 0;

    const std::vector<Bytes> played{{0xB0, 7, 100}, {0xC0, 5}, {0x90, 60, 100}};
    kvRepeatOnXrun(watch, "a key from the MIDI keyboard", [&] {
        window.messages.clear();
        listener_.clear();
        for (Bytes m : played)
            keyboard.sendMessage(&m);
        ASSERT_TRUE(processEventsUntil(
            [&] { return window.messages.size() >= played.size() && logged("onKeyPlayed(60)"); }, 20000));
        EXPECT_EQ(window.messages, played);
    });
    Bytes off{0x80, 60, 0};
    keyboard.sendMessage(&off);
    EXPECT_TRUE(processEventsUntil([&] { return window.messages.size() > played.size(); }, 20000));
    EXPECT_TRUE(window.onGui);
    EXPECT_EQ(g_realtimeAllocations, 0) << "while MIDI input arrived";
    const KVmidiInputCounts after = KVmidi_inputCounts();
    EXPECT_EQ(after.windowQueueFull, before.windowQueueFull);
    EXPECT_EQ(after.listenersBusy, before.listenersBusy);

    // The counting covers the MIDI callback: a listener on its thread that
    // copies the message is seen.
    MidiInbox allocating;
    KVmidi_addInputListener(&allocating);
    kvRepeatOnXrun(watch, "a note to an allocating listener", [&] {
        keyboard.sendMessage(&off);
        EXPECT_FALSE(allocating.waitFor(1).empty());
    });
    KVmidi_removeInputListener(&allocating);
    EXPECT_GT(g_realtimeAllocations, 0);
}
