// The engine's ALSA layer on ALSA configurations of the test's own: the
// device list as PortAudio 19.6 listed the same configuration, and a set
// whose plug-in blocks inside alsa-lib.
#include "alsa_test_support.h"
#include "audio_test_support.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cmath>

namespace {

// Plug-ins on ALSA's null device, of the kinds a configuration defines.
const char* const kPlugins = R"(
pcm.kvnull { type null }
pcm.kvplug { type plug slave.pcm "kvnull" }
pcm.kvfile { type file slave.pcm "kvnull" file "/dev/null" format raw }
pcm.kvmono { type plug slave { pcm "kvnull" channels 1 } }
pcm.kvrate { type plug slave { pcm "kvnull" rate 48000 } }
pcm.kvroute { type route slave { pcm "kvnull" channels 4 } ttable.0.0 1 ttable.1.1 1 }
pcm.!front { type plug slave.pcm "kvnull" }
pcm.!dmix { type plug slave.pcm "kvnull" }
pcm.kvasym { type asym playback.pcm "kvnull" capture.pcm "kvmono" }
pcm.!default { type plug slave.pcm "kvrate" }
pcm.kvcard7 { type hw card 7 }
pcm.kvbroken { type plug slave.pcm "nosuchdevice" }
pcm.kvcapture { type asym capture.pcm "kvnull" }
pcm.kvplayback { type asym playback.pcm "kvrate" }
)";

struct Listed {
    const char* name;
    int32_t inputs, outputs;
    double rate;
};

// PortAudio 19.6's default latencies: a 512-frame buffer less its period of
// just over 128 frames, and a 2048-frame one less one of just over 512.
const double kLowFrames = 383.0, kHighFrames = 1535.0;

int kvDescriptors()
{
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* entry = dir ? readdir(dir) : nullptr)
        count += entry->d_name[0] != '.';
    closedir(dir);
    return count;
}

void expectListed(const std::vector<KValsaDevice>& devices, const std::vector<Listed>& expected)
{
    ASSERT_EQ(devices.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const Listed& e = expected[i];
        const KValsaDevice& d = devices[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(d.name, e.name);
        EXPECT_EQ(d.pcm, e.name);
        EXPECT_EQ(d.maxInputChannels, e.inputs);
        EXPECT_EQ(d.maxOutputChannels, e.outputs);
        EXPECT_EQ(d.defaultSampleRate, e.rate);
        const double low = e.inputs ? kLowFrames / e.rate : -1.0, high = e.inputs ? kHighFrames / e.rate : -1.0;
        EXPECT_DOUBLE_EQ(d.defaultLowInputLatency, low);
        EXPECT_DOUBLE_EQ(d.defaultHighInputLatency, high);
        EXPECT_DOUBLE_EQ(d.defaultLowOutputLatency, e.outputs ? kLowFrames / e.rate : -1.0);
        EXPECT_DOUBLE_EQ(d.defaultHighOutputLatency, e.outputs ? kHighFrames / e.rate : -1.0);
    }
}

} // namespace

// The lists PortAudio 19.6 (Debian 12's libportaudio2) made of the same
// configurations on this machine, to the last digit. ALSA's own
// configuration lists nothing without a card: its predefined devices all
// need one, and "hw", "plug", "null", "file" and the rest are no devices of
// their own. The test's plug-ins come in the configuration's order, with
// "dmix" and "default" last; "front" is probed for playback alone; a
// plug-in claims thousands of channels, listed as 128; a device of no card
// and one whose slave does not exist are left out, and a direction a
// device lacks has no channels and no latencies.
TEST(AlsaDevices, ListedAsPortAudioListedTheSameConfiguration)
{
    {
        KValsaConfig own("");
        EXPECT_TRUE(KValsa_listDevices().empty());
    }
    KValsaConfig plugins(kPlugins);
    expectListed(KValsa_listDevices(), {
                                           {"kvnull", 128, 128, 44100},
                                           {"kvplug", 128, 128, 44100},
                                           {"kvfile", 128, 128, 44100},
                                           {"kvmono", 128, 128, 44100},
                                           {"kvrate", 128, 128, 48000},
                                           {"kvroute", 128, 128, 44100},
                                           {"front", 0, 128, 44100},
                                           {"kvasym", 128, 128, 44100},
                                           {"kvcapture", 128, 0, 44100},
                                           {"kvplayback", 0, 128, 48000},
                                           {"dmix", 0, 128, 44100},
                                           {"default", 128, 128, 48000},
                                       });
}

// The rates, channels and formats a set refuses, in the words PortAudio's
// refusals had; nothing of a refused set stays open.
TEST(AlsaSets, RefusalsSayWhatWasRefused)
{
    KValsaConfig config(kPlugins);
    kvPrepareEngine(kvTestParams(44100, 16, 2), kvTestParams(44100, 16, 2));
    const KValsaDevice plug = kvAlsaDevice("kvplug");
    ASSERT_FALSE(plug.name.empty());
    struct Case {
        const char* what;
        KValsaDirection direction;
        bool input;
        const char* text;
    };
    KValsaDevice gone = plug;
    gone.pcm = "kvnosuchdevice";
    KValsaDevice mono = plug;
    mono.maxInputChannels = 1;
    const Case cases[] = {
        {"three channels", kvAlsaDirection(plug, 44100, 16, 3), true, "Invalid number of channels"},
        {"stereo of a mono device", kvAlsaDirection(mono, 44100, 16, 2), true, "Invalid number of channels"},
        {"no rate", kvAlsaDirection(plug, 0, 16, 2), false, "Invalid sample rate"},
        {"a device gone since it was listed", kvAlsaDirection(gone, 44100, 16, 2), false, nullptr},
    };
    const int descriptors = kvDescriptors();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<KVstreamSet> set;
        const KVresult result = KVaudio_openAlsaSet(KVaudio_getRecorder(), c.input ? &c.direction : nullptr,
                                                    c.input ? nullptr : &c.direction, &set);
        EXPECT_TRUE(result.failed);
        EXPECT_FALSE(set);
        if (c.text)
            EXPECT_STREQ(result.message.c_str(), c.text);
        else
            EXPECT_FALSE(result.message.empty());
    }
    EXPECT_EQ(kvDescriptors(), descriptors);
}

// ALSA's `file` plug-in writing into a pipe that nobody reads blocks inside
// alsa-lib, non-blocking mode or not. The stop returns within its limit and
// leaves the set behind; its thread is never ended, waits in its write
// without spinning, and ends by itself once the pipe is read again. A set on
// another device opens and runs meanwhile.
TEST(AlsaSets, AStopPastItsLimitLeavesTheBlockedThreadAndTheNextSetRunsAtOnce)
{
    QTemporaryDir folder;
    const std::string fifo = folder.path().toStdString() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Held open (so the plug-in's open does not wait for a reader) and not
    // read.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int pipeBytes = fcntl(reader, F_GETPIPE_SZ);
    KValsaConfig config(std::string(kPlugins) + "pcm.kvfifo { type file slave.pcm \"kvnull\" file \"" + fifo
                        + "\" format raw }\n");
    const KValsaDevice blocking = kvAlsaDevice("kvfifo");
    const KValsaDevice other = kvAlsaDevice("kvnull");
    ASSERT_FALSE(blocking.name.empty());
    ASSERT_FALSE(other.name.empty());
    const KVaudioparams format = kvTestParams(44100, 16, 2);
    kvPrepareEngine(format, format);
    const int threads = KValsa_runningThreads();

    std::unique_ptr<KVstreamSet> stuck;
    const KValsaDirection out = kvAlsaDirection(blocking, 44100, 16, 2);
    KVresult result = KVaudio_openAlsaSet(KVaudio_getRecorder(), nullptr, &out, &stuck);
    ASSERT_FALSE(result.failed) << result.message;
    ASSERT_TRUE(stuck->start(KVaudio_getRecorder()));
    // The pipe fills, and the set's thread sits in its write.
    auto blocked = [&] {
        int queued = 0;
        ioctl(reader, FIONREAD, &queued);
        const std::vector<KVthreadState> t = kvThreadsNamed("kv-alsa");
        return queued >= pipeBytes && t.size() == 1 && t[0].state == 'S' && t[0].syscall == SYS_write;
    };
    ASSERT_TRUE(kvWaitUntil(blocked));
    const auto before = std::chrono::steady_clock::now();
    stuck->stop();
    const double stopSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    EXPECT_TRUE(stuck->leftBehind());
    EXPECT_FALSE(stuck->start(KVaudio_getRecorder())) << "a set left behind is never called again";
    EXPECT_EQ(stuck->close().failed, false);
    std::printf("the stop returned after %.2f s\n", stopSeconds);
    // The status line says what the call holds and what to do.
    EXPECT_EQ(KVaudio_heldText(), "A call into ALSA did not return within its limit; the audio device it was made on "
                                  "stays held until it does. Choose another audio device; if it does not return, "
                                  "quit and start the program again.");
    const std::vector<KVthreadState> waiting = kvThreadsNamed("kv-alsa");
    ASSERT_EQ(waiting.size(), 1u);

    // Another device's set opens and runs to the end of a take at once.
    std::unique_ptr<KVstreamSet> next;
    const KValsaDirection in = kvAlsaDirection(other, 44100, 16, 2);
    result = KVaudio_openAlsaSet(KVaudio_getRecorder(), &in, nullptr, &next);
    ASSERT_FALSE(result.failed) << result.message;
    ASSERT_EQ(KVaudio_startRecording(2.0), 1);
    ASSERT_TRUE(next->start(KVaudio_getRecorder()));
    EXPECT_TRUE(kvWaitUntil([] { return !KVaudio_isRecording(); }));
    EXPECT_EQ(KVaudio_takeProgress().frames, 88200);
    next->stop();
    EXPECT_FALSE(next->leftBehind());
    EXPECT_FALSE(next->close().failed);
    next.reset();

    // The left thread spent no time meanwhile: it waits in its write.
    const std::vector<KVthreadState> still = kvThreadsNamed("kv-alsa");
    ASSERT_EQ(still.size(), 1u);
    EXPECT_EQ(still[0].id, waiting[0].id);
    EXPECT_EQ(still[0].state, 'S');
    EXPECT_EQ(still[0].syscall, SYS_write);
    EXPECT_EQ(still[0].ticks, waiting[0].ticks);

    // Its owner lets go of it as of any set left behind; read again, the
    // pipe lets the thread return, close the plug-in and end.
    KVaudio_forgetSet(&stuck);
    std::vector<char> drain(static_cast<size_t>(pipeBytes));
    EXPECT_TRUE(kvWaitUntil([&] {
        while (read(reader, drain.data(), drain.size()) > 0) {
        }
        return KValsa_runningThreads() == threads && kvThreadsNamed("kv-alsa").empty();
    }));
    EXPECT_EQ(KVaudio_heldText(), "") << "nothing is held once the call has returned";
    close(reader);
}
