// The playing sample, the recording buffer (and the record of where its
// buffers began) and the listeners replaced again and again while another
// thread runs the stream processing on them, as the audio thread does. Run
// under AddressSanitizer with the other tests and under ThreadSanitizer on
// its own (scripts/tsan.sh).
#include "audio_test_support.h"
#include "kv_audio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

TEST(AudioThreads, ReplacePlayingSampleAndTakeWhileProcessing)
{
    kvPrepareEngine(kvTestParams(44100, 16, 2), kvTestParams(44100, 16, 2));
    RecordingListener listener;
    KVaudio_addListener(&listener);
    KVaudioengine* engine = KVaudio_getRecorder();

    std::atomic<bool> stop{false};
    std::atomic<long> buffers{0};
    // A stalled audio thread: the replacement then cannot wait for the fade
    // and relies on the playlist lock alone. Relaxed, so that these flags
    // order nothing between the two threads for ThreadSanitizer.
    std::atomic<bool> stall{false}, stalled{false};
    std::thread audio([&]() {
        std::vector<int16_t> in(256 * 2), out(256 * 2);
        for (size_t i = 0; i < in.size(); i++)
            in[i] = static_cast<int16_t>(i * 97);
        while (!stop) {
            // Each buffer noted where it begins in the take, as the input callback does.
            KVaudio_noteInputPeriod(engine, 256);
            KVaudio_processInput(engine, in.data(), 256);
            KVaudio_processOutput(engine, out.data(), 256);
            buffers++;
            if (stall.load(std::memory_order_relaxed)) {
                stalled.store(true, std::memory_order_relaxed);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                stalled.store(false, std::memory_order_relaxed);
                stall.store(false, std::memory_order_relaxed);
            }
            std::this_thread::yield();
        }
    });

    const KVwaveformat format = kvTestFormat(44100, 16, 2);
    std::vector<int16_t> data(2 * 3000);
    char error[KV_MSG_SIZE];
    for (int i = 0; i < 1000; i++) {
        if (i % 250 == 125) {
            stall.store(true, std::memory_order_relaxed);
            while (!stalled.load(std::memory_order_relaxed))
                std::this_thread::yield();
        }
        const int frames = 500 + (i * 37) % 2500;
        for (int f = 0; f < 2 * frames; f++)
            data[f] = static_cast<int16_t>(i + f);
        const int loopStart = frames / 4, loopEnd = i % 3 == 0 ? 0 : frames / 2 + i % 100;
        ASSERT_EQ(KVaudio_playSample(format, reinterpret_cast<const uint8_t*>(data.data()), frames * 4, loopStart,
                                     loopEnd, i % 2 ? reinterpret_cast<const uint8_t*>(data.data()) : nullptr, 400,
                                     error, i % 50),
                  1)
            << error;
        // A new take of another size while the previous one may still be written.
        if (i % 4 == 0) {
            KVaudio_stopRecording();
            // Every buffer the ended take noted began where one of its buffers did.
            const KVtakeCycles cycles = KVaudio_takeCycles();
            for (int32_t run = 0; run < cycles.count; run++) {
                ASSERT_EQ(cycles.runs[run].frames, 256) << i;
                ASSERT_EQ(cycles.runs[run].firstFrame % 256, 0) << i;
            }
        }
        ASSERT_EQ(KVaudio_startRecording(0.01 + (i % 7) * 0.003), 1);
        if (i % 10 == 0)
            KVaudio_stopSample();
    }
    stop = true;
    audio.join();
    EXPECT_GT(buffers.load(), 0);
    EXPECT_GT(listener.begins.load(), 0);
    KVaudio_resetEngineState();
}

// Listeners registered and destroyed again and again while another thread
// runs the callbacks: once removed, one is never called (AddressSanitizer
// reports a call into a destroyed listener, ThreadSanitizer an unguarded
// list).
TEST(AudioThreads, ListenersLeaveWhileCallbacksRun)
{
    kvPrepareEngine(kvTestParams(44100, 16, 2), kvTestParams(44100, 16, 2));
    KVaudioengine* engine = KVaudio_getRecorder();
    struct Counting : AudioListener {
        std::atomic<int> calls{0};
        void onInputLevels(float, float) override { calls++; }
        void onOutputLevels(float, float) override { calls++; }
    };
    Counting staying;
    KVaudio_addListener(&staying);

    std::atomic<bool> stop{false};
    std::atomic<long> buffers{0};
    std::thread audio([&]() {
        std::vector<int16_t> in(64 * 2, 1000), out(64 * 2);
        while (!stop) {
            KVaudio_processInput(engine, in.data(), 64);
            KVaudio_processOutput(engine, out.data(), 64);
            buffers++;
            std::this_thread::yield();
        }
    });
    // Waits (at most ten seconds) until the audio thread ran `count` more buffers.
    auto waitBuffers = [&](long count) {
        const long target = buffers + count;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (buffers < target && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return buffers >= target;
    };

    for (int i = 0; i < 2000; i++) {
        auto listener = std::make_unique<Counting>();
        KVaudio_addListener(listener.get());
        const bool check = i % 200 == 0;
        if (check && !waitBuffers(2)) {
            ADD_FAILURE() << "the audio thread stalled";
            break;
        }
        if (check) {
            EXPECT_GT(listener->calls.load(), 0) << i;
        }
        KVaudio_removeListener(listener.get());
        const int calls = listener->calls;
        if (check && waitBuffers(2)) {
            EXPECT_EQ(listener->calls.load(), calls) << i;
        }
    }
    stop = true;
    audio.join();
    EXPECT_GT(staying.calls.load(), 0);
    KVaudio_resetEngineState();
}

// Takes with their notes started, followed and ended again and again by this
// thread while another runs the input callback on JACK-like buffers: the
// window's thread reads the take's progress without the record mutex, and
// the callback takes that mutex only with try-lock.
TEST(AudioThreads, TakesWithNotesFollowedWhileTheInputCallbackRuns)
{
    kvPrepareEngine(kvTestParams(44100, 16, 1), kvTestParams(44100, 16, 2));
    KVaudioengine* engine = KVaudio_getRecorder();
    engine->inputOnJack = true;
    engine->lastInputTime = -1.0;
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::vector<int16_t> in(64, 0);
        while (!stop) {
            KVaudio_inputBuffer(engine, in.data(), 64);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    KVtakeNotes notes;
    notes.noteOnFrame = 128;
    notes.noteFrames = 256;
    notes.silenceLevel = 0.5f;
    int done = 0;
    for (int take = 0; take < 200; take++) {
        ASSERT_EQ(KVaudio_startRecordingWithNotes(0.02, notes), 1);
        while (KVaudio_isRecording() || KVaudio_noteProgress().stage == KV_NOTES_OFF_PENDING) {
            const KVtakeProgress progress = KVaudio_takeProgress();
            KVaudio_takePeak(0, progress.frames);
            KVaudio_lostFrames();
            std::this_thread::yield();
        }
        done += KVaudio_noteProgress().stage == KV_NOTES_DONE ? 1 : 0;
        KVaudio_resetTake();
    }
    stop = true;
    audio.join();
    EXPECT_EQ(done, 200); // every take sent both notes
    KVaudio_resetEngineState();
}

// Offline bounces of one key after another, as a pass makes them, while a
// thread reads the take as the plug-in's render thread does (under the record
// mutex, spinning): whenever it finds a take recording, the take's own note
// is already there, never the previous key's nor none.
TEST(AudioThreads, BounceStartsWithItsOwnNoteWhileTheRenderThreadReads)
{
    kvPrepareEngine(kvTestParams(44100, 16, 2), kvTestParams(44100, 16, 2));
    KVaudioengine* engine = KVaudio_getRecorder();
    std::atomic<bool> stop{false};
    std::atomic<int> expected{-1};
    std::atomic<long> reads{0};
    std::atomic<int> wrong{-1};
    std::thread render([&] {
        while (!stop) {
            {
                std::lock_guard<std::mutex> lock(engine->recordMutex);
                if (engine->recording && (engine->bounceNote != expected || engine->bounceNoteSeconds != 0.2f)
                    && wrong < 0)
                    wrong = engine->bounceNote;
            }
            ++reads;
        }
    });
    for (int take = 0; take < 2000 && wrong < 0; take++) {
        KVbounce bounce;
        bounce.note = 36 + take % 2;
        bounce.preSeconds = 0.5f;
        bounce.noteSeconds = 0.2f;
        bounce.velocityOn = 100;
        expected = bounce.note;
        ASSERT_EQ(KVaudio_startBounce(0.01, bounce), 1);
        // The render thread reads the take at least once before it ends.
        const long before = reads;
        while (reads < before + 2)
            std::this_thread::yield();
        // A finished take keeps its fields until the next begins.
        KVaudio_stopRecording();
    }
    stop = true;
    render.join();
    EXPECT_EQ(wrong, -1) << "a take began with note " << wrong;
    KVaudio_resetEngineState();
}
