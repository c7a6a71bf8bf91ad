// The plug-in host without a sound server: loading and its refusals, the
// opcodes of opening and unloading, the host callback, MIDI delivery, block
// conversion, the monitor ring's size, and takes bounced offline from the fake
// plug-in and from a real Debian instrument.
#include "kv_test_support.h"
#include "plugin_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

// A sample of the recording buffer as a signed value (8-bit stored unsigned).
int32_t takeSample(int64_t frame, int channel)
{
    const KVaudiosegment& take = KVaudio_getRecorder()->recordBuffer;
    const int bytes = take.params.bitsPerSample / 8;
    const uint8_t* p = take.data + (frame * take.params.numberOfChannels + channel) * bytes;
    switch (bytes) {
    case 1:
        return static_cast<int32_t>(p[0]) - 128;
    case 2:
        return static_cast<int16_t>(p[0] | p[1] << 8);
    default:
        return static_cast<int32_t>(static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) << 8) >> 8;
    }
}

// First and last frame (exclusive) where any channel is not silent; -1 when all are.
std::pair<int64_t, int64_t> soundingRange()
{
    const KVaudiosegment& take = KVaudio_getRecorder()->recordBuffer;
    int64_t first = -1, last = -1;
    for (int64_t f = 0; f < take.position; f++)
        for (int c = 0; c < take.params.numberOfChannels; c++)
            if (takeSample(f, c) != 0) {
                if (first < 0)
                    first = f;
                last = f + 1;
            }
    return {first, last};
}

class PluginHost : public ::testing::Test {
protected:
    void SetUp() override { KVaudio_resetEngineState(); }
    void TearDown() override { KVaudio_resetEngineState(); }
};

TEST_F(PluginHost, RefusesWhatIsNoVst2InstrumentAndLeavesNothingLoaded)
{
    QTemporaryDir folder;
    const std::string notALibrary = folder.filePath("notes.txt").toStdString();
    kvWriteFile(notALibrary, "not a library");
    const std::string missing = folder.filePath("missing.so").toStdString();
    struct Case {
        std::string path;
        std::string message;
    } cases[] = {
        // Each says what is wrong, naming the file.
        {"", "No plug-in chosen: enter the path of a VST 2 plug-in file (.so), then Load."},
        {missing, "Error loading plug-in " + missing + ": the file does not exist."},
        {folder.path().toStdString(),
         "Error loading plug-in " + folder.path().toStdString() + ": this is a folder; choose the plug-in's file."},
        // The loader's own reason follows ("file too short", "invalid ELF header").
        {notALibrary, "Error loading plug-in " + notALibrary + ": "},
        {KV_FAKE_VST_BADMAGIC, "Error loading plug-in " + std::string(KV_FAKE_VST_BADMAGIC)
                                   + ": the library is not a VST 2 plug-in (its magic number is wrong)."},
        {KV_FAKE_VST_NOENTRY, "Error loading plug-in. Only VST2 plug-ins are supported!"},
        {KV_FAKE_VST_NULLEFFECT, "Error loading plug-in. Only VST2 plug-ins are supported!"},
    };
    for (const Case& c : cases) {
        ScopedHost scoped;
        char message[KV_MSG_SIZE];
        EXPECT_EQ(KVplugin_load(&scoped.host, c.path.c_str(), 44100.0f, 16, message), 0) << c.path;
        if (c.path == notALibrary) {
            EXPECT_GT(std::string(message).size(), c.message.size()) << message;
        }
        EXPECT_EQ(std::string(message).substr(0, c.path == notALibrary ? c.message.size() : std::string::npos),
                  c.message)
            << c.path;
        EXPECT_EQ(scoped.host.module, nullptr) << c.path;
        EXPECT_FALSE(KVplugin_isLoaded(&scoped.host)) << c.path;
        EXPECT_EQ(scoped.host.pcmBlock, nullptr) << c.path;
    }
}

TEST_F(PluginHost, OpensAndUnloadsWithTheExpectedOpcodesAndHostAnswers)
{
    FakeVstLog log;
    ScopedHost scoped;
    char message[KV_MSG_SIZE];
    // The fake's "main" hands back nothing: loading works only through "VSTPluginMain".
    ASSERT_EQ(KVplugin_load(&scoped.host, KV_FAKE_VST_MONO, 48000.0f, 24, message), 1) << message;
    EXPECT_STREQ(message, "Loading plug-in successful!");
    EXPECT_EQ(scoped.host.initRate, 0.0f);
    EXPECT_EQ(KVaudio_getRecorder()->inputParams.sampleRate, 48000);
    EXPECT_EQ(KVaudio_getRecorder()->inputParams.bitsPerSample, 24);
    EXPECT_EQ(scoped.host.numOutputs, 1);

    KVplugin_open(&scoped.host, 48000.0f, 24);
    KVplugin_unload(&scoped.host, message);
    EXPECT_STREQ(message, "Unloading plug-in successful!");
    EXPECT_FALSE(KVplugin_isLoaded(&scoped.host));
    EXPECT_EQ(scoped.host.initBits, 0);
    EXPECT_EQ(log.lines(), QStringList({"0 0 0 0", "host version 2400", "host time 48000 120 4 4 0",
                                        "10 0 0 48000", "11 0 512 0", "12 0 1 0", "12 0 0 0", "1 0 0 0"}));

    // Unloading again does nothing and says nothing.
    KVplugin_unload(&scoped.host, message);
    EXPECT_STREQ(message, "");
}

TEST_F(PluginHost, HostCallbackAnswersAndLogsIdleOnlyOnce)
{
    EXPECT_EQ(KVplugin_hostCallback(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f), 2400);
    EXPECT_EQ(KVplugin_hostCallback(nullptr, 6, 0, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(KVplugin_hostCallback(nullptr, 16, 0, 0, nullptr, 0.0f), 0);
    const VstTimeInfo* time = reinterpret_cast<const VstTimeInfo*>(
        KVplugin_hostCallback(nullptr, audioMasterGetTime, 0, 0xffff, nullptr, 0.0f));
    ASSERT_EQ(time, KVplugin_timeInfo());
    EXPECT_EQ(time->tempo, 120.0);
    EXPECT_EQ(time->flags, 0);
    EXPECT_EQ(time->samplePos, 0.0);

    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(KVplugin_hostCallback(nullptr, audioMasterIdle, 0, 0, nullptr, 0.0f), 0);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    // Once per process: this or an earlier call printed it.
    size_t count = 0;
    for (size_t at = printed.find("Future idle"); at != std::string::npos; at = printed.find("Future idle", at + 1))
        count++;
    EXPECT_LE(count, 1u) << printed;
    ::testing::internal::CaptureStderr();
    KVplugin_hostCallback(nullptr, audioMasterIdle, 0, 0, nullptr, 0.0f);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(PluginHost, DeliversOneMidiMessageAtATimeWithMissingBytesAsZero)
{
    FakeVstLog log;
    ScopedHost scoped;
    ASSERT_TRUE(kvOpenPlugin(&scoped.host, KV_FAKE_VST_MONO, 44100, 16, 2));
    log.clear();
    const unsigned char programChange[] = {0xC0, 0x05};
    const unsigned char noteOn[] = {0x91, 60, 100};
    EXPECT_TRUE(KVplugin_sendMidi(&scoped.host, programChange, 2));
    EXPECT_TRUE(KVaudio_isMonitorActive());
    EXPECT_TRUE(KVplugin_sendMidi(&scoped.host, noteOn, 3));
    EXPECT_EQ(log.lines(), QStringList({"25 midi c0 05 00 size 24", "25 midi 91 3c 64 size 24"}));
    EXPECT_EQ(scoped.host.midiEvents->numEvents, 1);

    ScopedHost empty;
    EXPECT_FALSE(KVplugin_sendMidi(&empty.host, noteOn, 3));
}

TEST(PluginConversion, LimitsAndScalesEachDepth)
{
    struct Case {
        float sample;
        int32_t bits;
        int32_t expected;
    } cases[] = {
        {1.0f, 16, 32767},   {-1.0f, 16, -32767}, {0.5f, 16, 16383}, {-0.5f, 16, -16383},
        {2.0f, 16, 32767},   {-3.0f, 16, -32767}, {std::numeric_limits<float>::quiet_NaN(), 16, 0},
        {1.0f, 8, 127},      {-1.0f, 8, -127},    {1.0f, 24, 8388607}, {-1.0f, 24, -8388607},
        {0.25f, 24, 2097151},
    };
    for (const Case& c : cases) {
        std::vector<float> left(KV_PLUGIN_BLOCK_FRAMES, c.sample);
        float* outputs[] = {left.data()};
        std::vector<uint8_t> stereo(2 * 3 * KV_PLUGIN_BLOCK_FRAMES), mono(3 * KV_PLUGIN_BLOCK_FRAMES);
        KVplugin_convertBlock(outputs, 1, c.bits, stereo.data(), mono.data());
        const int bytes = c.bits / 8;
        // The last frame's right channel: the one output doubled.
        const uint8_t* p = stereo.data() + (2 * KV_PLUGIN_BLOCK_FRAMES - 1) * bytes;
        uint32_t raw = 0;
        for (int i = 0; i < bytes; i++)
            raw |= static_cast<uint32_t>(p[i]) << (8 * i);
        const int32_t value = static_cast<int32_t>(raw << (32 - 8 * bytes)) >> (32 - 8 * bytes);
        EXPECT_EQ(value, c.expected) << c.sample << " at " << c.bits;
        EXPECT_EQ(0, std::memcmp(mono.data(), stereo.data(), static_cast<size_t>(bytes))) << c.sample;
    }
}

TEST(PluginConversion, MonoIsTheMeanOfTwoOutputs)
{
    std::vector<float> left(KV_PLUGIN_BLOCK_FRAMES, 1.0f), right(KV_PLUGIN_BLOCK_FRAMES, -0.5f);
    float* outputs[] = {left.data(), right.data()};
    std::vector<int16_t> stereo(2 * KV_PLUGIN_BLOCK_FRAMES), mono(KV_PLUGIN_BLOCK_FRAMES);
    KVplugin_convertBlock(outputs, 2, 16, reinterpret_cast<uint8_t*>(stereo.data()),
                          reinterpret_cast<uint8_t*>(mono.data()));
    EXPECT_EQ(stereo[0], 32767);
    EXPECT_EQ(stereo[1], -16383);
    EXPECT_EQ(mono[KV_PLUGIN_BLOCK_FRAMES - 1], 8192);
}

TEST(PluginMonitor, RingHoldsFortyMillisecondsAndAtLeastFourBlocks)
{
    struct Case {
        int32_t rate, channels;
        int32_t elements;
    } cases[] = {{44100, 2, 4096}, {48000, 2, 4096}, {96000, 2, 7680}, {11025, 2, 4096},
                 {22050, 2, 4096}, {192000, 2, 15360}, {44100, 1, 2048}};
    for (const Case& c : cases) {
        KVaudio_resetEngineState();
        KVmonitor* monitor = KVaudio_getMonitor();
        EXPECT_TRUE(KVaudio_configureMonitor(monitor, kvTestParams(c.rate, 16, c.channels)));
        EXPECT_EQ(monitor->ring.capacity(), static_cast<uint32_t>(c.elements)) << c.rate;
        EXPECT_EQ(monitor->bytesPerSample, 2);
        EXPECT_GE(static_cast<int32_t>(monitor->ring.capacity()) / c.channels, 4 * KV_PLUGIN_BLOCK_FRAMES);
    }

    // Unchanged parameters keep the ring and what it holds.
    KVmonitor* monitor = KVaudio_getMonitor();
    const int16_t samples[4] = {1, 2, 3, 4};
    monitor->ring.write(reinterpret_cast<const uint8_t*>(samples), 4);
    EXPECT_TRUE(KVaudio_configureMonitor(monitor, kvTestParams(44100, 16, 1)));
    EXPECT_EQ(monitor->ring.readAvailable(), 4u);

    // No output stream: no ring, and the render loop finds no room.
    EXPECT_FALSE(KVaudio_configureMonitor(monitor, kvTestParams(0, 16, 2)));
    EXPECT_EQ(monitor->storage, nullptr);
    KVaudio_resetEngineState();
}

// The fake plays 1.0 (output 2: -0.5) from the block after the note-on to the
// block after the note-off; notes go out before the first block at or past
// their frame, so the note sounds from that block: the lead-in of 0.5 s
// (frame 22050) names block 44, frame 22528.
TEST_F(PluginHost, OfflineBounceTimesTheNoteByFrameCountInEveryLayout)
{
    struct Case {
        const char* plugin;
        int32_t bits, channels;
        int32_t left, right;
    } cases[] = {
        {KV_FAKE_VST_MONO, 16, 2, 32767, 32767},    {KV_FAKE_VST_MONO, 16, 1, 32767, 0},
        {KV_FAKE_VST_STEREO, 16, 2, 32767, -16383}, {KV_FAKE_VST_STEREO, 24, 1, (8388607 - 4194303) / 2, 0},
        {KV_FAKE_VST_MONO, 8, 1, 127, 0},
    };
    for (const Case& c : cases) {
        FakeVstLog log;
        ScopedHost scoped;
        ASSERT_TRUE(kvOpenPlugin(&scoped.host, c.plugin, 44100, c.bits, c.channels));
        ASSERT_TRUE(kvBounce(&scoped.host, 0.5f, 2.0f, 3.0));
        const KVaudiosegment& take = KVaudio_getRecorder()->recordBuffer;
        EXPECT_EQ(take.position, 132300);
        // No monitor, no meters: nothing waited for an output.
        EXPECT_EQ(KVaudio_getMonitor()->storage, nullptr);
        EXPECT_EQ(soundingRange(), std::make_pair(int64_t{22528}, int64_t{110592})) << c.bits << c.channels;
        EXPECT_EQ(takeSample(22528, 0), c.left);
        if (c.channels == 2) {
            EXPECT_EQ(takeSample(110591, 1), c.right);
        }
        if (c.bits == 8) {
            EXPECT_EQ(take.data[0], 0x80); // silence as WAV files keep it
        }
        const QStringList lines = log.lines();
        EXPECT_EQ(lines.filter("midi"), QStringList({"25 midi 90 3c 64 size 24", "25 midi 80 3c 00 size 24"}));
    }
}

TEST_F(PluginHost, BounceThatFillsBeforeTheNoteOffSendsItOnTheLastBlock)
{
    FakeVstLog log;
    ScopedHost scoped;
    ASSERT_TRUE(kvOpenPlugin(&scoped.host, KV_FAKE_VST_MONO, 44100, 16, 2));
    ASSERT_TRUE(kvBounce(&scoped.host, 0.1f, 5.0f, 1.0));
    EXPECT_EQ(KVaudio_getRecorder()->recordBuffer.position, 44100);
    EXPECT_EQ(log.lines().filter("midi"), QStringList({"25 midi 90 3c 64 size 24", "25 midi 80 3c 00 size 24"}));
}

TEST_F(PluginHost, PluginWithoutReplacingRecordsSilenceInWholeBlocks)
{
    ScopedHost scoped;
    ASSERT_TRUE(kvOpenPlugin(&scoped.host, KV_FAKE_VST_NOREPLACE, 44100, 16, 2));
    ASSERT_TRUE(kvBounce(&scoped.host, 0.1f, 0.2f, 0.5));
    EXPECT_EQ(KVaudio_getRecorder()->recordBuffer.position, 22050);
    EXPECT_EQ(soundingRange().first, -1);
}

// The output callback reading the monitor while the render thread fills it
// and the window's thread stops and starts the monitor (a discard) and
// reopens the render thread for another output rate (a resize): whenever the
// ring holds a block, the read takes it, unless that very read did a discard
// asked for meanwhile or a resize ran across it; never silence because
// another thread was busy with the ring.
TEST_F(PluginHost, MonitorReadBesideRenderingDiscardsAndResizesTakesEveryBlockTheRingHolds)
{
    ScopedHost scoped;
    ASSERT_TRUE(kvOpenPlugin(&scoped.host, KV_FAKE_VST_MONO, 44100, 16, 2));
    KVaudioengine* engine = KVaudio_getRecorder();
    KVmonitor* monitor = KVaudio_getMonitor();
    engine->outputParams = kvTestParams(44100, 16, 2);
    ASSERT_TRUE(KVplugin_startRendering(&scoped.host));
    const int32_t block = 2 * 256; // samples of one 256-frame buffer
    const int rounds = 15000;
    std::atomic<int> reads{0};
    std::atomic<uint32_t> resizes{0}; // odd while the render thread is reopened
    std::atomic<bool> over{false};
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    std::thread window([&] {
        for (int change = 0; !over; change++) {
            if (change % 8 == 7) {
                ++resizes;
                KVplugin_suspendRendering();
                engine->outputParams = kvTestParams(change % 16 == 7 ? 96000 : 44100, 16, 2);
                EXPECT_TRUE(KVplugin_startRendering(&scoped.host));
                ++resizes;
            } else {
                KVaudio_stopMonitor();
                KVaudio_startMonitor();
            }
            const int seen = reads;
            while (reads == seen && !over)
                std::this_thread::yield();
        }
    });
    std::vector<int16_t> buffer(static_cast<size_t>(block));
    int silent = 0;
    while (reads < rounds && std::chrono::steady_clock::now() < limit) {
        const uint32_t resizesBefore = resizes;
        if (KVaudio_monitorHeld(monitor) < block) {
            std::this_thread::yield(); // the render thread, woken by the last read, is filling
            continue;
        }
        const uint32_t discardsBefore = monitor->discardsDone;
        const int32_t got = KVaudio_readMonitor(monitor, buffer.data(), 256);
        const bool discarding = monitor->discardsDone != discardsBefore;
        if (resizes != resizesBefore || resizesBefore % 2 == 1)
            continue;
        ++reads;
        if (got != block && !discarding)
            ++silent;
    }
    over = true;
    window.join();
    KVplugin_stopRendering(&scoped.host);
    EXPECT_EQ(reads, rounds);
    EXPECT_EQ(silent, 0) << "of " << reads << " reads";
    KVaudio_stopMonitor();
}

// A resize while the output callback is stuck inside the ring (held there by
// a gate the test opens only after the resize returned): the resize gives up
// at its limit and says so, the old ring stays open to the reader with what it
// holds, so once the reader goes on it takes every block once and in order,
// and the next resize goes through.
TEST(PluginMonitor, ResizeGivesUpOnAReaderThatStaysInsideAndTheRingPlaysOn)
{
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        int reads = 0;
        bool holding = false;
    };
    const KVaudioparams newer[] = {kvTestParams(96000, 16, 2), kvTestParams(44100, 24, 1)};
    for (const KVaudioparams& next : newer) {
        KVaudio_resetEngineState();
        KVmonitor* monitor = KVaudio_getMonitor();
        ASSERT_TRUE(KVaudio_configureMonitor(monitor, kvTestParams(44100, 16, 2)));
        const uint32_t block = 2 * 256; // samples of one 256-frame buffer
        const int16_t blocks = static_cast<int16_t>(monitor->ring.capacity() / block);
        std::vector<int16_t> samples(block);
        int16_t written = 0;
        const auto writeBlocks = [&](int count) {
            for (int i = 0; i < count; i++, written++) {
                std::fill(samples.begin(), samples.end(), static_cast<int16_t>(written + 1));
                ASSERT_EQ(monitor->ring.write(reinterpret_cast<const uint8_t*>(samples.data()), block), block);
            }
        };
        writeBlocks(blocks);

        // The reader's second read stays inside until the gate opens.
        Gate gate;
        monitor->readerInsideContext = &gate;
        monitor->readerInside = [](void* context) {
            auto* g = static_cast<Gate*>(context);
            std::unique_lock<std::mutex> lock(g->mutex);
            if (++g->reads != 2)
                return;
            g->holding = true;
            g->opened.wait(lock, [g] { return g->open; });
        };
        std::atomic<bool> stop{false};
        std::atomic<int> got{0};
        std::vector<int16_t> heard; // the reader's own until it is joined
        std::thread reader([&] {
            std::vector<int16_t> buffer(block);
            while (!stop) {
                const int32_t n = KVaudio_readMonitor(monitor, buffer.data(), 256);
                if (n == 0) {
                    std::this_thread::yield();
                    continue;
                }
                // A whole block, one number throughout, or the number 0 for a torn one.
                const bool whole = n == static_cast<int32_t>(block)
                                   && std::all_of(buffer.begin(), buffer.end(),
                                                  [&](int16_t v) { return v == buffer[0]; });
                heard.push_back(whole ? buffer[0] : 0);
                ++got;
            }
        });
        ASSERT_TRUE(kvWaitUntil([&] {
            std::lock_guard<std::mutex> lock(gate.mutex);
            return gate.holding;
        }));

        auto resize = std::async(std::launch::async, [&] {
            return KVaudio_configureMonitor(monitor, next, std::chrono::milliseconds(20));
        });
        const bool returned = resize.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        {
            std::lock_guard<std::mutex> lock(gate.mutex);
            EXPECT_TRUE(gate.holding && !gate.open); // the reader was inside all along
            gate.open = true;
        }
        gate.opened.notify_all();
        if (!returned) {
            resize.wait();
            stop = true;
            reader.join();
            monitor->readerInside = nullptr;
            FAIL() << "the resize waited for the reader beyond its limit";
        }
        EXPECT_FALSE(resize.get());
        EXPECT_TRUE(monitor->params == kvTestParams(44100, 16, 2));

        // The old ring plays on, and takes more.
        const bool drained = kvWaitUntil([&] { return got >= blocks; });
        EXPECT_TRUE(drained) << "the reader heard " << got << " of " << blocks << " blocks";
        if (drained) {
            writeBlocks(blocks);
            EXPECT_TRUE(kvWaitUntil([&] { return got >= 2 * blocks; }));
        }

        // With the reader free, the next resize goes through beside it.
        EXPECT_TRUE(KVaudio_configureMonitor(monitor, next));
        EXPECT_TRUE(monitor->params == next);
        EXPECT_EQ(monitor->bytesPerSample, next.bitsPerSample / 8);
        EXPECT_EQ(monitor->ring.readAvailable(), 0u);
        stop = true;
        reader.join();
        monitor->readerInside = nullptr;

        std::vector<int16_t> expected(static_cast<size_t>(written));
        for (int16_t i = 0; i < written; i++)
            expected[static_cast<size_t>(i)] = static_cast<int16_t>(i + 1);
        EXPECT_EQ(heard, expected) << next.sampleRate << " Hz, " << next.bitsPerSample << " bits";
    }
    KVaudio_resetEngineState();
}

// A real-time take after an audition: the monitor is off and its ring full.
// The take switches the monitor on at its start, so the output drains the
// ring and the take fills from its first frame.
TEST_F(PluginHost, RealTimeTakeAfterAnAuditionStillRecordsItsLeadIn)
{
    ScopedHost scoped;
    ASSERT_TRUE(kvOpenPlugin(&scoped.host, KV_FAKE_VST_MONO, 44100, 16, 2));
    KVmonitor* monitor = KVaudio_getMonitor();
    ASSERT_TRUE(KVaudio_configureMonitor(monitor, kvTestParams(44100, 16, 2)));
    std::vector<int16_t> full(monitor->ring.capacity(), 7);
    monitor->ring.write(reinterpret_cast<const uint8_t*>(full.data()), monitor->ring.capacity());
    KVaudio_stopMonitor();
    monitor->ring.write(reinterpret_cast<const uint8_t*>(full.data()), monitor->ring.capacity());
    ASSERT_FALSE(KVaudio_isMonitorActive());

    RecordingListener levels;
    KVaudio_addListener(&levels);
    // The output callback, at 256 frames per buffer in about real time.
    std::atomic<bool> playing{true};
    std::thread output([&] {
        std::vector<int16_t> buffer(2 * 256);
        while (playing) {
            KVaudio_processOutput(KVaudio_getRecorder(), buffer.data(), 256);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    {
        RenderThread thread(&scoped.host);
        ASSERT_EQ(KVaudio_startRecording(0.5), 1);
        EXPECT_TRUE(kvWaitForTakeEnd());
        EXPECT_TRUE(KVaudio_isMonitorActive());
        const unsigned char noteOn[] = {0x90, 60, 100};
        KVplugin_sendMidi(&scoped.host, noteOn, 3);
        // The note reaches the meters.
        EXPECT_TRUE(kvWaitUntil([&] {
            std::lock_guard<std::mutex> lock(levels.mutex);
            return !levels.inputLevels.empty() && levels.inputLevels.back().left == 1.0f;
        }));
    }
    playing = false;
    output.join();
    EXPECT_EQ(KVaudio_getRecorder()->recordBuffer.position, 22050);
    EXPECT_EQ(soundingRange().first, -1); // the lead-in, not the stale ring
}

// A real-time take's notes, sent by the render thread before the block that
// begins at the first frame at or after their due frame: the note sounds in
// the take from the note-on's frame to the note-off's, measured in blocks
// from the lead-in and the note length, or to the take's end when it fills
// first. A note already sounding in the lead-in sends nothing.
TEST_F(PluginHost, RealTimeTakeSendsItsNotesAtTheFramesOfItsLeadInAndLength)
{
    struct Case {
        int32_t rate, bits, channels;
        double leadIn, note, take;
        bool soundingBefore;
    } cases[] = {{44100, 16, 2, 0.1, 0.3, 0.6, false},
                 {22050, 8, 1, 0.25, 0.2, 0.6, false},
                 {48000, 24, 2, 0.05, 0.8, 0.5, false},
                 {44100, 16, 1, 0.1, 0.2, 0.5, true}};
    const int64_t block = KV_PLUGIN_BLOCK_FRAMES;
    auto blocksFrom = [block](int64_t frames) { return (frames + block - 1) / block * block; };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.bits << " bit, " << c.channels << " ch");
        ScopedHost scoped;
        ASSERT_TRUE(kvOpenPlugin(&scoped.host, KV_FAKE_VST_MONO, c.rate, c.bits, c.channels));
        ASSERT_TRUE(KVaudio_configureMonitor(KVaudio_getMonitor(), kvTestParams(c.rate, c.bits, 2)));
        std::atomic<bool> playing{true};
        std::thread output([&] {
            std::vector<uint8_t> buffer(2 * 256 * 3);
            while (playing) {
                KVaudio_readMonitor(KVaudio_getMonitor(), buffer.data(), 256);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const unsigned char held[] = {0x90, 64, 100};
        if (c.soundingBefore)
            KVplugin_sendMidi(&scoped.host, held, 3);
        KVtakeNotes notes;
        notes.noteOnFrame = static_cast<int32_t>(std::lround(c.leadIn * c.rate));
        notes.noteFrames = static_cast<int32_t>(std::lround(c.note * c.rate));
        const uint8_t on[3] = {0x90, 60, 100}, off[3] = {0x80, 60, 0};
        std::memcpy(notes.noteOn, on, 3);
        std::memcpy(notes.noteOff, off, 3);
        notes.silenceLevel = KVaudio_silenceLevel(c.bits);
        notes.toPlugin = true;
        {
            RenderThread thread(&scoped.host);
            ASSERT_EQ(KVaudio_startRecordingWithNotes(c.take, notes), 1);
            EXPECT_TRUE(kvWaitForTakeEnd());
            EXPECT_TRUE(kvWaitUntil([] {
                const int32_t stage = KVaudio_noteProgress().stage;
                return stage == KV_NOTES_DONE || stage == KV_NOTES_NOT_SILENT;
            }));
        }
        playing = false;
        output.join();
        const KVnoteProgress progress = KVaudio_noteProgress();
        const int64_t frames = KVaudio_getRecorder()->recordBuffer.position;
        EXPECT_EQ(frames, std::lround(c.take * c.rate));
        if (c.soundingBefore) {
            EXPECT_EQ(progress.stage, KV_NOTES_NOT_SILENT);
            EXPECT_EQ(progress.onFrame, -1);
            EXPECT_GT(progress.leadInPeak, notes.silenceLevel);
            continue;
        }
        const int64_t onFrame = blocksFrom(notes.noteOnFrame);
        const int64_t offFrame = std::min(onFrame + blocksFrom(notes.noteFrames), frames);
        EXPECT_EQ(progress.stage, KV_NOTES_DONE);
        EXPECT_EQ(progress.onFrame, onFrame);
        EXPECT_EQ(progress.offFrame, offFrame);
        const auto range = soundingRange();
        EXPECT_EQ(range.first, onFrame);
        EXPECT_EQ(range.second, offFrame);
    }
}

// A real Debian instrument bounced offline at several rates: silence before
// the note-on frame, sound after it, the take's full length.
TEST_F(PluginHost, RealInstrumentBouncesOneNoteAtEveryRate)
{
    struct Case {
        int32_t rate, bits, channels;
    } cases[] = {{11025, 16, 1}, {44100, 16, 2}, {44100, 24, 1}, {96000, 16, 2}, {22050, 8, 2}};
    for (const Case& c : cases) {
        ScopedHost scoped;
        ASSERT_TRUE(kvOpenPlugin(&scoped.host, kvRealInstrument(), c.rate, c.bits, c.channels));
        ASSERT_TRUE(kvBounce(&scoped.host, 0.25f, 0.5f, 1.0)) << c.rate;
        const KVaudiosegment& take = KVaudio_getRecorder()->recordBuffer;
        EXPECT_EQ(take.position, c.rate) << c.rate;
        const int64_t noteOn = static_cast<int64_t>(0.25f * static_cast<float>(c.rate));
        const auto range = soundingRange();
        EXPECT_GE(range.first, noteOn) << c.rate;
        EXPECT_LT(range.first, noteOn + 2 * KV_PLUGIN_BLOCK_FRAMES) << c.rate;
        // Audible: a peak above -30 dBFS in the note.
        int32_t peak = 0;
        for (int64_t f = range.first; f < range.second; f++)
            peak = std::max(peak, std::abs(takeSample(f, 0)));
        const double fullScale = std::pow(2.0, c.bits - 1);
        EXPECT_GT(peak / fullScale, 0.03) << c.rate;
        if (c.channels == 2) {
            EXPECT_EQ(takeSample(range.first + 100, 0), takeSample(range.first + 100, 1));
        }
    }
}

TEST_F(PluginHost, RealInstrumentLoadsOpensUnloadsAndReloads)
{
    ScopedHost scoped;
    for (int round = 0; round < 3; round++) {
        ASSERT_TRUE(kvOpenPlugin(&scoped.host, kvRealInstrument(), 44100, 16, 2)) << round;
        EXPECT_EQ(scoped.host.effect->numOutputs, 1);
        EXPECT_TRUE(scoped.host.effect->flags & effFlagsCanReplacing);
        EXPECT_EQ(KVplugin_timeInfo()->sampleRate, 44100.0);
        char message[KV_MSG_SIZE];
        KVplugin_unload(&scoped.host, message);
        EXPECT_STREQ(message, "Unloading plug-in successful!");
    }
}

} // namespace

// The render loop on its own thread: started, suspended (as opening the
// streams does) and stopped again and again while an output thread drains the
// monitor ring; each stop joins the thread, so the loop never reads the
// stream parameters while they change.
TEST_F(PluginHost, RenderThreadStopsAndJoinsBeforeTheParametersChange)
{
    ScopedHost scoped;
    ASSERT_TRUE(kvOpenPlugin(&scoped.host, KV_FAKE_VST_MONO, 44100, 16, 2));
    KVaudio_getRecorder()->outputParams = kvTestParams(44100, 16, 2);
    std::atomic<bool> playing{true};
    std::atomic<long> drained{0};
    std::thread output([&] {
        std::vector<int16_t> buffer(2 * 256);
        while (playing) {
            if (KVaudio_readMonitor(KVaudio_getMonitor(), buffer.data(), 256) > 0)
                ++drained;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    for (int round = 0; round < 50; round++) {
        ASSERT_TRUE(KVplugin_startRendering(&scoped.host));
        EXPECT_TRUE(scoped.host.rendering);
        EXPECT_EQ(KVplugin_suspendRendering(), &scoped.host);
        EXPECT_FALSE(scoped.host.rendering);
        KVaudio_getRecorder()->inputParams.bitsPerSample = round % 2 ? 16 : 24; // the loop is not running
        KVaudio_getRecorder()->inputParams.bitsPerSample = 16;
        ASSERT_TRUE(KVplugin_startRendering(&scoped.host));
        KVplugin_stopRendering(&scoped.host);
        EXPECT_EQ(KVplugin_suspendRendering(), nullptr);
    }
    ASSERT_TRUE(KVplugin_startRendering(&scoped.host));
    EXPECT_TRUE(kvWaitUntil([&] { return drained > 20; })) << "the loop fed the ring";
    KVplugin_stopRendering(&scoped.host);
    playing = false;
    output.join();
}
