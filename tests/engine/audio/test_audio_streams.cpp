// The audio engine on real streams on the JACK test server: device
// lists, opening and refusing streams, and loopback recordings with the
// program's output ports connected to its own input ports.
#include "audio_test_support.h"
#include "kv_audio.h"
#include "kv_jack_rig.h"
#include "kv_keyfiles.h"
#include "kv_projects.h"
#include "kv_sample_fixtures.h"
#include "kv_test_support.h"
#include "kv_util.h"

#include <gtest/gtest.h>

#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

class AudioStreams : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Set before a stream set opens; JACK may still rename it.
        KVaudio_setStreamClientNameForTests(kvLastingJackClientName("kvaudiotest"));
        char error[KV_MSG_SIZE];
        ASSERT_EQ(KVaudio_init(error), 1) << error;
        s_patch = jack_client_open(kvJackClientName("kvaudiopatch").c_str(), JackNoStartServer, nullptr);
        ASSERT_NE(s_patch, nullptr) << "no JACK server \"" << (getenv("JACK_DEFAULT_SERVER") ?: "") << "\"";
        s_rate = static_cast<int32_t>(jack_get_sample_rate(s_patch));
        for (const KVaudiodevice& device : KVaudio_getInputDevices(nullptr)) {
            if (KVaudio_isJackDevice(device.deviceIndex)) {
                s_device = device.deviceIndex;
                s_deviceName = device.name;
                break;
            }
        }
        ASSERT_GE(s_device, 0) << "the engine lists no JACK device";
    }
    // The patch client closes last, when the streams and each test's watch
    // have closed, through the rig's close, which a lock left by libjack's
    // notification thread cannot hold up.
    static void TearDownTestSuite()
    {
        KVaudio_resetEngineState();
        kvCloseJackClient(s_patch);
        s_patch = nullptr;
    }
    void SetUp() override { KVaudio_resetEngineState(); }
    void TearDown() override
    {
        char error[KV_MSG_SIZE];
        EXPECT_EQ(KVaudio_closeStreams(error), 1) << error;
    }

    // The ports of the program's open streams of one direction, in order.
    static std::vector<std::string> ports(unsigned long direction)
    {
        std::vector<std::string> names;
        const std::string pattern = "^" + KVaudio_jackClientName() + ":";
        const char** found = jack_get_ports(s_patch, pattern.c_str(), nullptr, direction);
        for (int i = 0; found && found[i]; i++)
            names.push_back(found[i]);
        jack_free(found);
        std::sort(names.begin(), names.end());
        return names;
    }

    // Connects output port i to input port i for each given index.
    static void loopBack(const std::vector<int>& channels)
    {
        const std::vector<std::string> outs = ports(JackPortIsOutput);
        const std::vector<std::string> ins = ports(JackPortIsInput);
        for (int c : channels) {
            ASSERT_LT(static_cast<size_t>(c), std::min(outs.size(), ins.size())) << KVaudio_jackClientName();
            ASSERT_EQ(jack_connect(s_patch, outs[c].c_str(), ins[c].c_str()), 0) << outs[c] << " -> " << ins[c];
        }
    }

    static KVaudioparams params(int32_t bits, int32_t channels, int32_t device = s_device)
    {
        return kvTestParams(s_rate, bits, channels, device);
    }

    static bool takeEnded() { return !KVaudio_isRecording(); }
    static bool playbackEnded() { return !KVaudio_isSamplePlaying(); }

    // Registered by a test that needs it; the streams close before it goes.
    RecordingListener listener;
    KVjackWatch watch;

    static jack_client_t* s_patch;
    static int32_t s_rate;
    static int32_t s_device;
    static std::string s_deviceName;
};

jack_client_t* AudioStreams::s_patch = nullptr;
int32_t AudioStreams::s_rate = 0;
int32_t AudioStreams::s_device = -1;
std::string AudioStreams::s_deviceName;

TEST_F(AudioStreams, DevicesAreListedAndFoundByName)
{
    char error[KV_MSG_SIZE] = "";
    for (bool input : {true, false}) {
        const std::vector<KVaudiodevice> devices = input ? KVaudio_getInputDevices(error) : KVaudio_getOutputDevices(error);
        const auto jack = std::find_if(devices.begin(), devices.end(),
                                       [](const KVaudiodevice& d) { return d.deviceIndex == s_device; });
        ASSERT_NE(jack, devices.end()) << (input ? "input" : "output");
        EXPECT_EQ(jack->name, s_deviceName);
        const auto first = std::find_if(devices.begin(), devices.end(),
                                        [](const KVaudiodevice& d) { return d.name == s_deviceName; });
        const int32_t found = input ? KVaudio_findInputDevice(s_deviceName.c_str(), error)
                                    : KVaudio_findOutputDevice(s_deviceName.c_str(), error);
        EXPECT_EQ(found, first->deviceIndex);
    }
    std::string upper = s_deviceName;
    for (char& c : upper)
        c = static_cast<char>(toupper(c));
    EXPECT_EQ(KVaudio_findInputDevice(upper.c_str(), error), -1);
    EXPECT_STREQ(error, "Could not find an audio device with this name.\n");
    EXPECT_EQ(KVaudio_getAsioInputChannelNames(s_device, error), (std::vector<std::string>{"1", "2"}));
    EXPECT_TRUE(KVaudio_getAsioInputChannelNames(-1, error).empty());
}

TEST_F(AudioStreams, StreamsOpenAtTheServerRate)
{
    struct Case {
        const char* what;
        int32_t in, out;
        bool plays, records;
    };
    const Case cases[] = {
        {"duplex", s_device, s_device, true, true},
        {"input only", s_device, -1, false, true},
        {"output only", -1, s_device, true, false},
    };
    char error[KV_MSG_SIZE];
    for (const Case& c : cases) {
        ASSERT_EQ(KVaudio_openStreams(params(16, 2, c.in), params(24, 2, c.out), error), 1) << c.what << ": " << error;
        ASSERT_EQ(KVaudio_startStreams(), 1) << c.what;
        EXPECT_EQ(KVaudio_getRecorder()->outputRunning.load(), c.plays) << c.what;
        EXPECT_EQ(KVaudio_isInputRunning(), c.records) << c.what;
        if (c.records) {
            ASSERT_EQ(KVaudio_startRecording(0.1), 1);
            EXPECT_TRUE(kvWaitUntil(takeEnded)) << c.what << ": the input callback does not run";
            EXPECT_EQ(KVaudio_getRecorder()->recordBuffer.position, KVaudio_getRecorder()->recordBuffer.frames);
        }
        EXPECT_EQ(KVaudio_playOscillator(69, 0.5f, KV_OSC_SINE), c.plays ? 1 : 0) << c.what;
        if (c.plays) {
            EXPECT_TRUE(KVaudio_isSamplePlaying());
            KVaudio_stopSample();
            EXPECT_TRUE(kvWaitUntil(playbackEnded)) << c.what << ": the output callback does not run";
        }
        EXPECT_FALSE(KVaudio_isSamplePlaying());
        ASSERT_EQ(KVaudio_closeStreams(error), 1) << error;
        EXPECT_FALSE(KVaudio_getRecorder()->outputRunning);
        EXPECT_FALSE(KVaudio_isInputRunning());
        // The server takes the freed ports out of its graph at its next cycle;
        // ports of the next stream must not take their numbers before (see
        // KVaudio_openStreams).
        ASSERT_TRUE(watch.waitCycles(3));
    }
}

TEST_F(AudioStreams, RefusedStreamsGiveTheirText)
{
    char error[KV_MSG_SIZE];
    const int32_t otherRate = s_rate == 48000 ? 44100 : 48000;
    KVaudioparams in = params(16, 2), out = params(16, 2);
    in.sampleRate = out.sampleRate = otherRate;
    EXPECT_EQ(KVaudio_openStreams(in, out, error), 0);
    EXPECT_STREQ(error, "Invalid sample rate");
    EXPECT_EQ(KVaudio_startStreams(), 1); // nothing open, nothing to start
    EXPECT_FALSE(KVaudio_getRecorder()->outputRunning);
    EXPECT_FALSE(KVaudio_isInputRunning());

    EXPECT_EQ(KVaudio_openStreams(params(16, 2, -1), params(16, 2, -1), error), 0);
    EXPECT_STREQ(error, "Invalid device");
}

// A rendered note with a forward loop, played and recorded back through JACK,
// arrives sample for sample after the loopback's latency.
TEST_F(AudioStreams, LoopedKeySampleRecordsBack)
{
    char error[KV_MSG_SIZE];
    ASSERT_EQ(KVaudio_openStreams(params(24, 2), params(24, 2), error), 1) << error;
    ASSERT_EQ(KVaudio_startStreams(), 1);
    loopBack({0, 1});

    // Note 0..2000, loop 2000..3000, then a tail that must never be heard.
    const int noteFrames = 2000, loopFrames = 1000, tailFrames = 500;
    const int frames = noteFrames + loopFrames + tailFrames;
    std::vector<int32_t> left(frames), right(frames);
    for (int i = 0; i < frames; i++) {
        if (i < noteFrames) {
            left[i] = static_cast<int32_t>(6000000 * std::cos(2 * M_PI * i / 97.0) * (1.0 - i / 4000.0));
            right[i] = static_cast<int32_t>(-5000000 * std::cos(2 * M_PI * i / 131.0));
        } else if (i < noteFrames + loopFrames) {
            left[i] = static_cast<int32_t>(3000000 * std::sin(2 * M_PI * (i - noteFrames) / 50.0));
            right[i] = static_cast<int32_t>(2000000 * std::sin(2 * M_PI * (i - noteFrames) / 125.0));
        } else {
            left[i] = right[i] = 7000000;
        }
    }
    std::vector<uint8_t> data(static_cast<size_t>(frames) * 6);
    for (int i = 0; i < frames; i++) {
        for (int c = 0; c < 2; c++) {
            const uint32_t v = static_cast<uint32_t>(c ? right[i] : left[i]);
            for (int b = 0; b < 3; b++)
                data[static_cast<size_t>(i) * 6 + c * 3 + b] = static_cast<uint8_t>(v >> (8 * b));
        }
    }

    ASSERT_EQ(KVaudio_startRecording(1.0), 1);
    ASSERT_EQ(KVaudio_playSample(kvTestFormat(s_rate, 24, 2), data.data(), static_cast<int32_t>(data.size()),
                                 noteFrames, noteFrames + loopFrames, nullptr, 0, error, 0),
              1)
        << error;
    ASSERT_TRUE(kvWaitUntil(takeEnded));
    EXPECT_TRUE(KVaudio_isSamplePlaying()); // the loop keeps it going
    KVaudio_stopSample();
    ASSERT_TRUE(kvWaitUntil(playbackEnded));

    const KVaudiosegment& take = KVaudio_getRecorder()->recordBuffer;
    auto sample = [&take](int frame, int channel) {
        const uint8_t* p = take.data + static_cast<size_t>(frame) * 6 + channel * 3;
        return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
                                    static_cast<uint32_t>(p[2]) << 24) >> 8;
    };
    int latency = -1;
    for (int f = 0; f < take.frames && latency < 0; f++) {
        if (std::abs(sample(f, 0)) > 1000000)
            latency = f;
    }
    ASSERT_GE(latency, 0) << "nothing came back";
    ASSERT_LT(latency, take.frames - noteFrames - 3 * loopFrames);
    RecordProperty("loopback_latency_frames", latency);
    int worst = 0;
    for (int i = 0; latency + i < take.frames; i++) {
        const int source = i < noteFrames ? i : noteFrames + (i - noteFrames) % loopFrames;
        for (int c = 0; c < 2; c++) {
            const int difference = std::abs(sample(latency + i, c) - (c ? right[source] : left[source]));
            worst = std::max(worst, difference);
            ASSERT_LE(difference, 4) << "frame " << i << " channel " << c << " latency " << latency;
        }
    }
    RecordProperty("loopback_worst_difference", worst);
    // Nothing before the note arrived.
    for (int f = 0; f < latency; f++)
        ASSERT_LE(std::abs(sample(f, 0)), 4) << f;
}

// The oscillator at key 69 comes back at 440 Hz through the second device
// channel alone, also across its loop, and the input levels show the level
// played.
TEST_F(AudioStreams, OscillatorRecordsBackAt440HzOnAChosenChannel)
{
    KVaudio_addListener(&listener);

    KVaudioparams in = params(16, 1), out = params(16, 1);
    in.leftChannel = out.leftChannel = 1;
    char error[KV_MSG_SIZE];
    ASSERT_EQ(KVaudio_openStreams(in, out, error), 1) << error;
    ASSERT_EQ(KVaudio_startStreams(), 1);
    ASSERT_EQ(ports(JackPortIsOutput).size(), 2u);
    loopBack({1});
    {
        std::lock_guard<std::mutex> lock(listener.mutex);
        listener.inputLevels.clear();
    }

    // The tone and its loop, after the loop back's latency of a few periods.
    ASSERT_EQ(KVaudio_startRecording(1.6 + 4.0 * jack_get_buffer_size(s_patch) / s_rate), 1);
    ASSERT_EQ(KVaudio_playOscillator(69, 0.5f, KV_OSC_SINE), 1);
    ASSERT_TRUE(kvWaitUntil(takeEnded));
    KVaudio_stopSample();

    const KVaudiosegment& take = KVaudio_getRecorder()->recordBuffer;
    const int16_t* samples = reinterpret_cast<const int16_t*>(take.data);
    int start = -1;
    for (int f = 0; f < take.frames && start < 0; f++) {
        if (std::abs(samples[f]) > 300)
            start = f;
    }
    ASSERT_GE(start, 0) << "nothing came back on the second channel";
    const int window = s_rate * 3 / 2; // the one-second tone and half a second of its loop
    ASSERT_LT(start + 100 + window, take.frames);
    int crossings = 0, steepest = 0;
    for (int f = start + 101; f < start + 100 + window; f++) {
        if ((samples[f - 1] < 0) != (samples[f] < 0))
            crossings++;
        steepest = std::max(steepest, std::abs(samples[f] - samples[f - 1]));
    }
    // No jump where the loop closes: never steeper than the sine itself
    // (16383 x 2 pi x 440 / 44100 = 1027 per frame).
    EXPECT_LE(steepest, 1040);
    const double frequency = crossings / 2.0 / 1.5;
    EXPECT_NEAR(frequency, 440.0, 1.0);

    std::lock_guard<std::mutex> lock(listener.mutex);
    ASSERT_FALSE(listener.inputLevels.empty());
    float loudest = 0.0f;
    for (const RecordingListener::Levels& levels : listener.inputLevels) {
        loudest = std::max(loudest, levels.left);
        EXPECT_EQ(levels.right, 0.0f);
    }
    EXPECT_NEAR(loudest, 16383.0f / 32767.0f, 0.002f);
}

// A new audition while one plays, a thousand times, with takes started and
// stopped meanwhile: the callbacks never read a replaced buffer (AddressSanitizer).
TEST_F(AudioStreams, ReplacingThePlayingSampleWhileItPlays)
{
    char error[KV_MSG_SIZE];
    ASSERT_EQ(KVaudio_openStreams(params(16, 2), params(16, 2), error), 1) << error;
    ASSERT_EQ(KVaudio_startStreams(), 1);
    loopBack({0, 1});
    const KVwaveformat format = kvTestFormat(s_rate, 16, 2);
    std::vector<int16_t> data(2 * 4000);
    for (int i = 0; i < 1000; i++) {
        const int frames = 300 + (i * 53) % 3700;
        for (int f = 0; f < 2 * frames; f++)
            data[f] = static_cast<int16_t>((i * 31 + f * 7) % 20000);
        ASSERT_EQ(KVaudio_playSample(format, reinterpret_cast<const uint8_t*>(data.data()), frames * 4, frames / 3,
                                     i % 4 ? frames - 1 : 0, reinterpret_cast<const uint8_t*>(data.data()), 64, error,
                                     i % 100),
                  1)
            << i << ": " << error;
        if (i % 3 == 0) {
            KVaudio_stopRecording();
            ASSERT_EQ(KVaudio_startRecording(0.005 * (1 + i % 5)), 1);
        }
    }
    // The last sample loops: it still plays.
    const KVaudiosegment* noteSegment = nullptr;
    {
        KVaudioengine* engine = KVaudio_getRecorder();
        std::lock_guard<std::mutex> lock(engine->playlistMutex);
        ASSERT_FALSE(engine->playlist.empty());
        noteSegment = engine->playlist.front();
    }

    // Closing returns to idle and leaves the segments as they are.
    KVaudio_getRecorder()->bounceNoteSeconds = 2.0f;
    ASSERT_EQ(KVaudio_closeStreams(error), 1) << error;
    KVaudioengine* engine = KVaudio_getRecorder();
    EXPECT_TRUE(engine->playlist.empty());
    EXPECT_FALSE(engine->playing || engine->beginPending || engine->stopRequested || engine->finished);
    EXPECT_FALSE(KVaudio_isRecording());
    EXPECT_EQ(engine->recordBuffer.data, nullptr);
    EXPECT_EQ(engine->bounceNoteSeconds, 0.0f);
    EXPECT_NE(noteSegment->data, nullptr);
    EXPECT_EQ(KVaudio_playOscillator(69, 1.0f, KV_OSC_SINE), 0); // no output any more
}

} // namespace

// A key sample of the current multisample is rendered from its file and
// played; without a project, a multisample or the file nothing plays.
TEST_F(AudioStreams, KeySamplePlaysFromItsFile)
{
    KVtestDataFolder data;
    KVprj_reset();
    EXPECT_FALSE(KVaudio_playKeySample(60, 0)); // nothing current

    ASSERT_FALSE(KVprj_create().failed);
    KVprj* project = KVprj_current();
    KVutil_copyText(project->name, "Piano");
    KVutil_copyText(project->datapath, data.path().c_str());
    ASSERT_FALSE(KVmsl_create().failed);
    KVmsl* ms = KVmsl_current();
    KVutil_copyText(ms->name, "Soft");

    char error[KV_MSG_SIZE];
    ASSERT_EQ(KVaudio_openStreams(params(16, 2), params(16, 2), error), 1) << error;
    ASSERT_EQ(KVaudio_startStreams(), 1);
    EXPECT_FALSE(KVaudio_playKeySample(60, 0)); // no file yet

    const int frames = 4000;
    QByteArray pcm(frames * 4, '\0');
    for (int i = 0; i < frames; i++) {
        const int16_t v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * i / 100.0));
        std::memcpy(pcm.data() + i * 4, &v, 2);
        std::memcpy(pcm.data() + i * 4 + 2, &v, 2);
    }
    const std::string path = KVkey_samplePath(60, project, ms->name);
    ASSERT_TRUE(kvWriteFile(path, kvWavPcm(2, static_cast<uint32_t>(s_rate), 16, pcm)));
    KVmsl_key& key = ms->keys[60];
    key.Note_In = 100;
    key.Note_Out = frames - 1;
    key.loopMode = KV_LOOP_FORWARD;
    key.Loop_In = 1000;
    key.Loop_Out = 3000;

    KVaudio_addListener(&listener);
    ASSERT_TRUE(KVaudio_playKeySample(60, 0));
    EXPECT_TRUE(KVaudio_isKeySamplePlaying());
    // The loop keeps it playing until it is stopped: the play position has
    // gone back to the loop start at least once, and it still plays.
    EXPECT_TRUE(kvWaitUntil([this] {
        std::lock_guard<std::mutex> lock(listener.mutex);
        for (size_t i = 1; i < listener.positions.size(); i++)
            if (listener.positions[i] < listener.positions[i - 1])
                return true;
        return false;
    }));
    EXPECT_TRUE(KVaudio_isKeySamplePlaying());
    KVaudio_stopKeySample();
    EXPECT_TRUE(kvWaitUntil(playbackEnded));

    // Played from past the loop end: the note runs out by itself.
    ASSERT_TRUE(KVaudio_playKeySample(60, 3200));
    EXPECT_TRUE(kvWaitUntil(playbackEnded));
    KVprj_reset();
}

namespace {

// A JACK client playing a ramp that rises over kRampFrames frames and starts
// again: every frame of a take of it tells its place in the ramp, so a
// missing or repeated block shows as a break.
class RampSource {
public:
    static constexpr int kRampFrames = 400;
    static constexpr float kTop = 0.5f;
    RampSource()
    {
        client_ = jack_client_open(kvJackClientName("kvtest ramp").c_str(), JackNoStartServer, nullptr);
        if (!client_)
            return;
        port_ = jack_port_register(client_, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_, &RampSource::process, this);
        if (!port_ || jack_activate(client_) != 0) {
            kvCloseJackClient(client_);
            client_ = nullptr;
        }
    }
    ~RampSource() { kvCloseJackClient(client_); }
    bool ok() const { return client_ != nullptr; }
    std::string port() const { return jack_port_name(port_); }

    // Frames where the ramp of a 16-bit mono take breaks.
    static std::vector<int32_t> breaks(const KVaudiosegment& take)
    {
        std::vector<int32_t> found;
        const int16_t* samples = reinterpret_cast<const int16_t*>(take.data);
        const double step = kTop * 32767.0 / kRampFrames;
        for (int32_t f = 1; f < take.position; f++) {
            const long before = std::lround(samples[f - 1] / step), now = std::lround(samples[f] / step);
            if (now != (before + 1) % kRampFrames)
                found.push_back(f);
        }
        return found;
    }

private:
    static int process(jack_nframes_t frames, void* self)
    {
        RampSource* source = static_cast<RampSource*>(self);
        float* out = static_cast<float*>(jack_port_get_buffer(source->port_, frames));
        for (jack_nframes_t i = 0; i < frames; i++) {
            out[i] = kTop * static_cast<float>(source->phase_) / kRampFrames;
            source->phase_ = (source->phase_ + 1) % kRampFrames;
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    int phase_ = 0;
};

} // namespace

// Lost input is what our own client missed. A take during which another
// client was late (the server reports an xrun, the JACK layer flags our next
// buffer) is whole (the ramp in it unbroken) and loses nothing; a take during
// which our own callback missed cycles counts them as lost.
TEST_F(AudioStreams, OnlyCyclesOurOwnCallbackMissedCountAsLostInput)
{
    ASSERT_TRUE(watch.ok());
    RampSource ramp;
    ASSERT_TRUE(ramp.ok());
    KVaudioparams none = params(16, 2);
    none.deviceIndex = -1;
    char error[KV_MSG_SIZE];
    ASSERT_EQ(KVaudio_openStreams(params(16, 1), none, error), 1) << error;
    ASSERT_EQ(KVaudio_startStreams(), 1);
    const std::vector<std::string> ins = ports(JackPortIsInput);
    ASSERT_FALSE(ins.empty());
    ASSERT_EQ(jack_connect(s_patch, ramp.port().c_str(), ins[0].c_str()), 0);
    ASSERT_TRUE(watch.waitCycles(8));

    struct Case {
        const char* what;
        bool ourCallbackLate;
    } cases[] = {{"another client late", false}, {"our callback late", true}};
    for (const Case& c : cases) {
        ASSERT_EQ(KVaudio_startRecording(4.0), 1) << c.what;
        EXPECT_TRUE(kvWaitUntil([] { return KVaudio_takeProgress().frames > 11025; })) << c.what;
        const int64_t xrunsBefore = watch.xruns();
        if (c.ourCallbackLate) {
            // Several periods: the server runs its cycles without us meanwhile.
            KVaudio_getRecorder()->lateInputMicroseconds =
                static_cast<int32_t>(3LL * jack_get_buffer_size(s_patch) * 1000000 / s_rate);
            EXPECT_TRUE(kvWaitUntil([] { return KVaudio_getRecorder()->lateInputMicroseconds == 0; })) << c.what;
        } else {
            EXPECT_TRUE(watch.causeXrun()) << c.what << ": the server reported no xrun";
        }
        EXPECT_TRUE(kvWaitUntil(takeEnded)) << c.what;
        const std::vector<int32_t> breaks = RampSource::breaks(KVaudio_getRecorder()->recordBuffer);
        if (c.ourCallbackLate) {
            // The frame time of our buffers jumped by the cycles we slept
            // through (whether the server held them for us or not).
            EXPECT_GE(KVaudio_lostFrames(), static_cast<int64_t>(jack_get_buffer_size(s_patch))) << c.what;
        } else if (watch.xruns() - xrunsBefore == 1) {
            // One xrun, the one caused here: nothing of ours (or of the ramp) was late.
            EXPECT_EQ(KVaudio_lostFrames(), 0) << c.what;
            EXPECT_TRUE(breaks.empty()) << c.what << ": first break at frame " << breaks.front();
        } else {
            // A busy machine: the server missed more cycles, which may have
            // cost the ramp or us frames.
            std::printf("[ xrun     ] %lld more xrun(s) of the busy server during the take (%lld frame(s) "
                        "lost, %zu break(s)): not checked\n",
                        static_cast<long long>(watch.xruns() - xrunsBefore - 1),
                        static_cast<long long>(KVaudio_lostFrames()), breaks.size());
        }
    }
}
