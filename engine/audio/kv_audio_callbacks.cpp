// What runs for every audio buffer: levels and capture on the input side, the
// playlist, the monitor ring or silence on the output side, and the control
// functions the GUI thread uses on the same state.
//
// The callbacks allocate nothing, wait on nothing and emit nothing. The input
// side takes the record mutex with try-lock and holds it across its copy (a
// buffer it cannot take is dropped and counted as lost input); the output
// side takes the playlist mutex with try-lock and plays silence for that
// buffer when the GUI thread holds it; the monitor ring takes no lock. The
// window's thread reads the take's progress from atomics, never through the
// record mutex.
#include "kv_audio_private.h"
#include "kv_midi.h"

#include <semaphore.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

KVlistenerList<AudioListener> g_audioListeners;

namespace {
thread_local int t_realtimeDepth = 0;
}

KVrealtimeSection::KVrealtimeSection()
{
    ++t_realtimeDepth;
}

KVrealtimeSection::~KVrealtimeSection()
{
    --t_realtimeDepth;
}

bool KVaudio_inRealtimeSection()
{
    return t_realtimeDepth > 0;
}

void KVaudio_inputBuffer(KVaudioengine* engine, const void* input, unsigned long frames, const KVinputStatus& status)
{
    KVrealtimeSection realtime;
    KVaudio_checkInput(engine, frames, status);
    KVaudio_processInput(engine, input, frames);
}

void KVaudio_outputBuffer(KVaudioengine* engine, void* output, unsigned long frames)
{
    KVrealtimeSection realtime;
    KVaudio_processOutput(engine, output, frames);
}

void KVaudio_duplexBuffer(KVaudioengine* engine, const void* input, void* output, unsigned long frames,
                          const KVinputStatus& status)
{
    KVrealtimeSection realtime;
    KVaudio_inputBuffer(engine, input, frames, status);
    KVaudio_processOutput(engine, output, frames);
}

void KVaudio_addListener(AudioListener* listener)
{
    g_audioListeners.add(listener);
}

void KVaudio_removeListener(AudioListener* listener)
{
    g_audioListeners.remove(listener);
}

// ---------------------------------------------------------------------------
// Levels

static void sendLevels(float left, float right, bool input)
{
    g_audioListeners.tryForEach([&](AudioListener* listener) {
        if (input)
            listener->onInputLevels(left, right);
        else
            listener->onOutputLevels(left, right);
    });
}

// Peaks of the first and second channel; negative samples never raise them.
template <typename Sample>
static void peaks(unsigned long frames, int channels, Sample sample, int64_t* left, int64_t* right)
{
    *left = 0;
    *right = 0;
    const unsigned long step = channels > 0 ? static_cast<unsigned long>(channels) : 1;
    for (unsigned long i = 0; i < frames; i++) {
        const int64_t l = sample(i * step);
        if (l > *left)
            *left = l;
        if (channels == 2) {
            const int64_t r = sample(i * step + 1);
            if (r > *right)
                *right = r;
        }
    }
}

static void reportPeaks(int64_t left, int64_t right, int64_t fullScale, bool input)
{
    if (fullScale <= 0)
        return;
    const float l = static_cast<float>(left < fullScale ? left : fullScale) / static_cast<float>(fullScale);
    const float r = static_cast<float>(right < fullScale ? right : fullScale) / static_cast<float>(fullScale);
    sendLevels(l, r, input);
}

template <typename Sample>
static void notifyIntegerLevels(const Sample* samples, unsigned long frames, int channels, Sample fullScale,
                                bool input)
{
    if (!samples)
        return;
    int64_t left, right;
    peaks(frames, channels, [samples](unsigned long i) { return static_cast<int64_t>(samples[i]); }, &left, &right);
    reportPeaks(left, right, fullScale, input);
}

void KVaudio_notifyLevels8(const int8_t* samples, unsigned long frames, int channels, int8_t fullScale,
                           bool input)
{
    notifyIntegerLevels(samples, frames, channels, fullScale, input);
}

void KVaudio_notifyLevels16(const int16_t* samples, unsigned long frames, int channels, int16_t fullScale,
                            bool input)
{
    notifyIntegerLevels(samples, frames, channels, fullScale, input);
}

// A packed 24-bit sample as a 32-bit value whose low byte is 0.
static inline int32_t read24(const uint8_t* p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
                                static_cast<uint32_t>(p[2]) << 24);
}

static inline void write24(uint8_t* p, int32_t value)
{
    const uint32_t v = static_cast<uint32_t>(value);
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 24);
}

void KVaudio_notifyLevels24(const uint8_t* samples, unsigned long frames, int channels, int32_t fullScale,
                            bool input)
{
    if (!samples)
        return;
    int64_t left, right;
    peaks(frames, channels, [samples](unsigned long i) { return static_cast<int64_t>(read24(samples + 3 * i)); },
          &left, &right);
    reportPeaks(left, right, fullScale, input);
}

// ---------------------------------------------------------------------------
// Input

static float peakOf(const KVaudiosegment& take, int64_t begin, int64_t end);

// The take's note, with the record mutex held, after a buffer was captured
// (or when the take has ended: its note-off still goes out). A note the
// sender is busy for goes out with the next buffer.
void KVaudio_advanceTakeNotes(KVaudioengine* engine, KVnoteSender send, void* context)
{
    const int32_t stage = engine->noteStage.load(std::memory_order_relaxed);
    if (stage != KV_NOTES_ON_PENDING && stage != KV_NOTES_OFF_PENDING)
        return;
    const KVtakeNotes& notes = engine->notes;
    const int32_t position = engine->recordBuffer.position;
    if (stage == KV_NOTES_ON_PENDING) {
        if (!engine->recording) {
            engine->noteStage = KV_NOTES_NONE; // stopped before its note
            return;
        }
        if (position < notes.noteOnFrame)
            return;
        // The analysis measures the noise floor in the lead-in: a note still
        // sounding there would spoil this take and every later one.
        const float peak = peakOf(engine->recordBuffer, 0, notes.noteOnFrame);
        engine->leadInPeak = peak;
        if (peak > notes.silenceLevel) {
            engine->noteStage = KV_NOTES_NOT_SILENT;
            return;
        }
        if (send(notes.noteOn, 3, context) < 0)
            return;
        engine->noteOnAt = position;
        engine->noteStage.store(KV_NOTES_OFF_PENDING, std::memory_order_release);
        return;
    }
    if (engine->recording && position - engine->noteOnAt < notes.noteFrames)
        return;
    if (send(notes.noteOff, 3, context) < 0)
        return;
    engine->noteOffAt = position;
    engine->noteStage.store(KV_NOTES_DONE, std::memory_order_release);
}

// The device's notes go out through the MIDI layer; the plug-in's render
// thread sends a plug-in take's notes itself.
static void advanceNotes(KVaudioengine* engine)
{
    if (engine->notes.toPlugin)
        return;
    KVaudio_advanceTakeNotes(
        engine, [](const uint8_t* bytes, size_t length, void*) { return KVmidi_trySendMessage(bytes, length); },
        nullptr);
}

void KVaudio_processInput(KVaudioengine* engine, const void* input, unsigned long frames)
{
    const KVaudioparams& in = engine->inputParams;
    if (input) {
        switch (in.bitsPerSample) {
        case 24:
            KVaudio_notifyLevels24(static_cast<const uint8_t*>(input), frames, in.numberOfChannels, 2147483647, true);
            break;
        case 16:
            KVaudio_notifyLevels16(static_cast<const int16_t*>(input), frames, in.numberOfChannels, 32767, true);
            break;
        case 8:
            KVaudio_notifyLevels8(static_cast<const int8_t*>(input), frames, in.numberOfChannels, 127, true);
            break;
        default:
            break;
        }
    }

    // Held across the copy, so the GUI thread never replaces the buffer under
    // it. Busy only while the GUI thread starts or ends a take: a buffer that
    // would belong to one is lost to it.
    std::unique_lock<std::mutex> lock(engine->recordMutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        KVaudio_noteLostInput(engine, frames, KVinputLoss::BufferBusy);
        return;
    }
    if (!engine->recording) {
        advanceNotes(engine);
        return;
    }
    KVaudiosegment& take = engine->recordBuffer;
    const int64_t frameBytes =
        static_cast<int64_t>(take.params.numberOfChannels) * KVaudio_sampleBytes(take.params.bitsPerSample);
    int64_t room = take.frames - static_cast<int64_t>(take.position);
    if (frameBytes > 0 && room > take.bytes / frameBytes - take.position)
        room = take.bytes / frameBytes - take.position; // never past the block
    if (room < 0 || frameBytes <= 0 || !take.data)
        room = 0;
    const int64_t count = room < static_cast<int64_t>(frames) ? room : static_cast<int64_t>(frames);
    if (count > 0) {
        uint8_t* dest = take.data + take.position * frameBytes;
        const size_t size = static_cast<size_t>(count * frameBytes);
        if (take.params.bitsPerSample == 8) {
            // The stream's signed bytes become the unsigned bytes WAV files hold.
            const uint8_t* src = static_cast<const uint8_t*>(input);
            for (size_t i = 0; i < size; i++)
                dest[i] = static_cast<uint8_t>((src ? src[i] : 0) ^ 0x80);
        } else if (input) {
            std::memcpy(dest, input, size);
        } else {
            std::memset(dest, 0, size);
        }
        take.position += static_cast<int32_t>(count);
        engine->capturedFrames.store(take.position, std::memory_order_release);
    }
    // A take ends in the first buffer that does not fit whole.
    if (room < static_cast<int64_t>(frames))
        engine->recording = false;
    advanceNotes(engine);
}

// The first loss of a take names where it was and how it was seen.
static void markLoss(KVaudioengine* engine, int32_t atFrame, KVinputLoss::Seen seen)
{
    if (engine->lostSeen.load(std::memory_order_relaxed) != KVinputLoss::None)
        return;
    engine->lostAtFrame.store(atFrame, std::memory_order_relaxed);
    engine->lostSeen.store(seen, std::memory_order_release);
}

void KVaudio_noteLostInput(KVaudioengine* engine, unsigned long frames, KVinputLoss::Seen seen)
{
    if (!engine->recording)
        return;
    markLoss(engine, engine->capturedFrames.load(std::memory_order_relaxed), seen);
    engine->lostFrames += static_cast<int64_t>(frames);
}

void KVaudio_noteLostFrames(KVaudioengine* engine, int64_t lostSoFar, int32_t atFrame)
{
    if (!engine->recording || lostSoFar <= engine->lostFrames)
        return;
    markLoss(engine, atFrame >= 0 ? atFrame : engine->capturedFrames.load(std::memory_order_relaxed),
             KVinputLoss::FrameCount);
    engine->lostFrames = lostSoFar;
}

// With the record mutex held: a buffer of `frames` begins at the take's frame
// `at`. Only a buffer that does not follow the last run's (another length,
// or not where the last one ended) takes a run of its own.
static void noteCycle(KVaudioengine* engine, int32_t at, int32_t frames)
{
    const int32_t count = engine->cycleRunCount.load(std::memory_order_relaxed);
    const bool follows = count > 0 && at == engine->nextCycleFrame
        && frames == engine->cycleRunFrames[count - 1].load(std::memory_order_relaxed);
    engine->nextCycleFrame = at + frames;
    if (follows)
        return;
    if (count == KV_TAKE_CYCLE_RUNS) {
        if (at < engine->cyclesKnownUntil.load(std::memory_order_relaxed))
            engine->cyclesKnownUntil.store(at, std::memory_order_relaxed);
        return;
    }
    engine->cycleRunFirst[count].store(at, std::memory_order_relaxed);
    engine->cycleRunFrames[count].store(frames, std::memory_order_relaxed);
    engine->cycleRunCount.store(count + 1, std::memory_order_release);
}

void KVaudio_noteInputPeriod(KVaudioengine* engine, unsigned long frames)
{
    if (!engine->recording || frames == 0)
        return;
    // Busy only while a take starts or ends; the take's start clears the
    // record under it, so no buffer of the take before lands in the next.
    std::unique_lock<std::mutex> lock(engine->recordMutex, std::try_to_lock);
    if (!lock.owns_lock() || !engine->recording)
        return;
    const int32_t period = engine->takePeriodFrames.load(std::memory_order_relaxed);
    if (period == 0 || static_cast<int32_t>(frames) < period)
        engine->takePeriodFrames.store(static_cast<int32_t>(frames), std::memory_order_relaxed);
    // The buffer lands at the take's position, whatever pieces the layer
    // hands it over in.
    noteCycle(engine, engine->recordBuffer.position, static_cast<int32_t>(frames));
}

void KVaudio_noteXrun(KVaudioengine* engine, unsigned long frames, int32_t buffersAgo)
{
    if (!engine->recording)
        return;
    // An xrun before the take is seen in the take's first buffer, one during
    // it in the buffer it flags.
    const bool first = engine->xrunCount.load(std::memory_order_relaxed) == 0;
    if (buffersAgo > 0 && !first)
        return;
    const int32_t period = static_cast<int32_t>(frames);
    const int32_t at = engine->capturedFrames.load(std::memory_order_relaxed) - buffersAgo * period;
    if (first)
        engine->firstXrunFrame.store(at, std::memory_order_relaxed);
    engine->lastXrunFrame.store(at, std::memory_order_relaxed);
    engine->xrunPeriodFrames.store(period, std::memory_order_relaxed);
    engine->xrunCount.fetch_add(1, std::memory_order_release);
}

int64_t KVaudio_inputGap(KVaudioengine* engine, double seconds, unsigned long frames, int32_t sampleRate)
{
    if (sampleRate <= 0 || frames == 0)
        return 0;
    if (engine->lastInputTime < 0.0) {
        engine->lastInputTime = seconds;
        engine->deliveredFrames = 0;
        engine->driftCount = 0;
    }
    const double drift = (seconds - engine->lastInputTime) * sampleRate - static_cast<double>(engine->deliveredFrames);
    engine->deliveredFrames += static_cast<int64_t>(frames);
    const int32_t slots = static_cast<int32_t>(sizeof engine->recentDrift / sizeof engine->recentDrift[0]);
    engine->recentDrift[engine->driftCount % slots] = drift;
    engine->driftCount++;
    const int32_t filled = engine->driftCount < slots ? engine->driftCount : slots;
    double low = engine->recentDrift[0];
    for (int32_t i = 1; i < filled; i++)
        low = engine->recentDrift[i] < low ? engine->recentDrift[i] : low;
    if (!engine->recording) {
        engine->takeDriftSet = false;
        engine->gapAtFrame = -1;
        return 0;
    }
    if (!engine->takeDriftSet) {
        engine->takeDrift = low;
        engine->takeDriftSet = true;
        engine->gapAtFrame = -1;
    }
    const double step = static_cast<double>(frames);
    // The missing frames belong before this buffer, which starts at the
    // take's captured frames.
    if (drift - engine->takeDrift < 0.5 * step)
        engine->gapAtFrame = -1;
    else if (engine->gapAtFrame < 0)
        engine->gapAtFrame = engine->capturedFrames.load(std::memory_order_relaxed);
    const double extra = low - engine->takeDrift;
    if (extra < 0.5 * step)
        return 0;
    return static_cast<int64_t>(std::floor(extra / step + 0.5)) * static_cast<int64_t>(frames);
}

// ---------------------------------------------------------------------------
// Recording control

int KVaudio_startRecording(double seconds)
{
    return KVaudio_startTake(seconds, KVaudio_streamInputParams(), nullptr, nullptr);
}

int KVaudio_startRecordingWithNotes(double seconds, const KVtakeNotes& notes)
{
    return KVaudio_startTake(seconds, KVaudio_streamInputParams(), &notes, nullptr);
}

int KVaudio_startBounce(double seconds, const KVbounce& bounce)
{
    return KVaudio_startTake(seconds, KVaudio_streamInputParams(), nullptr, &bounce);
}

KVnoteProgress KVaudio_noteProgress()
{
    KVaudioengine* engine = KVaudio_getRecorder();
    KVnoteProgress progress;
    progress.stage = engine->noteStage.load(std::memory_order_acquire);
    progress.onFrame = engine->noteOnAt;
    progress.offFrame = engine->noteOffAt;
    progress.leadInPeak = engine->leadInPeak;
    return progress;
}

// With the record mutex held: the take's notes, armed or cleared.
static void armNotes(KVaudioengine* engine, const KVtakeNotes* notes)
{
    engine->notes = notes ? *notes : KVtakeNotes();
    engine->noteOnAt = -1;
    engine->noteOffAt = -1;
    engine->leadInPeak = 0.0f;
    engine->noteStage = notes ? KV_NOTES_ON_PENDING : KV_NOTES_NONE;
}

// With the record mutex held: the offline bounce's note, or none. Set in the
// same hold of the mutex that starts the take, so the render thread never
// sees the take without its own note.
static void armBounce(KVaudioengine* engine, const KVbounce* bounce)
{
    const KVbounce none{};
    const KVbounce& b = bounce ? *bounce : none;
    engine->bounceNote = b.note;
    engine->bouncePreSeconds = b.preSeconds;
    engine->bounceNoteSeconds = b.noteSeconds;
    engine->bounceReleaseSeconds = b.releaseSeconds;
    engine->bounceVelocityOn = b.velocityOn;
    engine->bounceVelocityOff = b.velocityOff;
    engine->bounceChannel = b.channel;
}

// With the record mutex held: a take that has lost nothing yet.
static void resetLoss(KVaudioengine* engine)
{
    engine->lostFrames = 0;
    engine->lostAtFrame = -1;
    engine->lostSeen = KVinputLoss::None;
    engine->takePeriodFrames = 0;
    engine->cycleRunCount = 0;
    engine->cyclesKnownUntil = INT32_MAX;
    engine->nextCycleFrame = -1;
}

int KVaudio_startTake(double seconds, const KVaudioparams& params, const KVtakeNotes* notes, const KVbounce* bounce)
{
    KVaudioengine* engine = KVaudio_getRecorder();
    const float s = static_cast<float>(seconds);
    float product = static_cast<float>(params.sampleRate) * s;
    int64_t frames = product > 0.0f && product < 2147483647.0f ? static_cast<int64_t>(product) : 0;
    const int64_t frameBytes =
        static_cast<int64_t>(params.numberOfChannels) * KVaudio_sampleBytes(params.bitsPerSample);
    int64_t size = frames * (frameBytes > 0 ? frameBytes : 0);
    if (size > 2147483647)
        return 0;

    uint8_t* fresh = nullptr;
    uint8_t* old = nullptr;
    {
        std::lock_guard<std::mutex> lock(engine->recordMutex);
        if (size == engine->recordBuffer.bytes) {
            // Same size: the callback overwrites the block from its first frame.
            engine->recordBuffer.position = 0;
            engine->recordBuffer.params = params;
            engine->recordBuffer.frames = static_cast<int32_t>(frames);
            engine->xrunCount = 0;
            engine->capturedFrames = 0;
            resetLoss(engine);
            armNotes(engine, notes);
            armBounce(engine, bounce);
            engine->recording = true;
            return 1;
        }
    }
    if (size > 0) {
        fresh = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(size), 1));
        if (!fresh)
            return 0;
    }
    {
        std::lock_guard<std::mutex> lock(engine->recordMutex);
        KVaudiosegment& take = engine->recordBuffer;
        old = take.data;
        take.data = fresh;
        take.bytes = static_cast<int32_t>(size);
        take.frames = static_cast<int32_t>(frames);
        take.position = 0;
        take.frameIndexScale = 1.0f;
        take.repeat = false;
        take.params = params;
        engine->xrunCount = 0;
        engine->capturedFrames = 0;
        resetLoss(engine);
        armNotes(engine, notes);
        armBounce(engine, bounce);
        engine->recording = true;
    }
    std::free(old);
    return 1;
}

bool KVaudio_isRecording()
{
    return KVaudio_getRecorder()->recording;
}

KVtakeProgress KVaudio_takeProgress()
{
    KVaudioengine* engine = KVaudio_getRecorder();
    // Without the record mutex: the window's thread polls this, and the
    // input callback must find the mutex free. The format is written only by
    // this thread.
    KVtakeProgress progress;
    progress.recording = engine->recording;
    progress.frames = engine->capturedFrames.load(std::memory_order_acquire);
    progress.sampleRate = engine->recordBuffer.params.sampleRate;
    progress.bitsPerSample = engine->recordBuffer.params.bitsPerSample;
    return progress;
}

void KVaudio_stopRecording()
{
    KVaudioengine* engine = KVaudio_getRecorder();
    std::lock_guard<std::mutex> lock(engine->recordMutex);
    engine->recording = false;
}

// With the record mutex held.
static void clearTake(KVaudioengine* engine)
{
    engine->recording = false;
    armNotes(engine, nullptr);
    armBounce(engine, nullptr);
}

void KVaudio_resetTake()
{
    KVaudioengine* engine = KVaudio_getRecorder();
    std::lock_guard<std::mutex> lock(engine->recordMutex);
    engine->recordBuffer.position = 0;
    engine->capturedFrames = 0;
    clearTake(engine);
}

int64_t KVaudio_lostFrames()
{
    return KVaudio_getRecorder()->lostFrames;
}

KVinputLoss KVaudio_takeLoss()
{
    const KVaudioengine* engine = KVaudio_getRecorder();
    KVinputLoss loss;
    loss.seen = static_cast<KVinputLoss::Seen>(engine->lostSeen.load(std::memory_order_acquire));
    loss.atFrame = engine->lostAtFrame.load(std::memory_order_relaxed);
    loss.frames = engine->lostFrames.load(std::memory_order_relaxed);
    if (loss.frames <= 0)
        loss = KVinputLoss();
    return loss;
}

int32_t KVaudio_takePeriodFrames()
{
    return KVaudio_getRecorder()->takePeriodFrames.load(std::memory_order_relaxed);
}

KVtakeXruns KVaudio_takeXruns()
{
    const KVaudioengine* engine = KVaudio_getRecorder();
    KVtakeXruns xruns;
    xruns.count = engine->xrunCount.load(std::memory_order_acquire);
    if (xruns.count == 0)
        return xruns;
    xruns.firstFrame = engine->firstXrunFrame.load(std::memory_order_relaxed);
    xruns.lastFrame = engine->lastXrunFrame.load(std::memory_order_relaxed);
    xruns.periodFrames = engine->xrunPeriodFrames.load(std::memory_order_relaxed);
    return xruns;
}

KVtakeCycles KVaudio_takeCycles()
{
    const KVaudioengine* engine = KVaudio_getRecorder();
    KVtakeCycles cycles;
    cycles.count = engine->cycleRunCount.load(std::memory_order_acquire);
    for (int32_t i = 0; i < cycles.count; i++) {
        cycles.runs[i].firstFrame = engine->cycleRunFirst[i].load(std::memory_order_relaxed);
        cycles.runs[i].frames = engine->cycleRunFrames[i].load(std::memory_order_relaxed);
    }
    cycles.knownUntil = engine->cyclesKnownUntil.load(std::memory_order_relaxed);
    return cycles;
}

// The loudest sample of frames begin..end-1 of the take (0..1 of full
// scale). Magnitudes on a 32-bit scale: 8-bit samples are unsigned here (128
// is silence), the others signed.
static float peakOf(const KVaudiosegment& take, int64_t begin, int64_t end)
{
    const int bytes = KVaudio_sampleBytes(take.params.bitsPerSample);
    const int64_t frameBytes = static_cast<int64_t>(take.params.numberOfChannels) * bytes;
    if (frameBytes <= 0 || !take.data)
        return 0.0f;
    if (end > take.bytes / frameBytes)
        end = take.bytes / frameBytes;
    if (begin < 0)
        begin = 0;
    int64_t peak = 0;
    for (int64_t i = begin * frameBytes; i < end * frameBytes; i += bytes) {
        const uint8_t* p = take.data + i;
        int64_t v = 0;
        switch (bytes) {
        case 1:
            v = (static_cast<int64_t>(p[0]) - 128) * 16777216;
            break;
        case 2: {
            int16_t s;
            std::memcpy(&s, p, 2);
            v = static_cast<int64_t>(s) * 65536;
            break;
        }
        case 3:
            v = read24(p);
            break;
        case 4: {
            int32_t s;
            std::memcpy(&s, p, 4);
            v = s;
            break;
        }
        default:
            break;
        }
        if (v < 0)
            v = -v;
        if (v > peak)
            peak = v;
    }
    const double level = static_cast<double>(peak) / 2147483648.0;
    return static_cast<float>(level < 1.0 ? level : 1.0);
}

float KVaudio_takePeak(int32_t first, int32_t last)
{
    KVaudioengine* engine = KVaudio_getRecorder();
    // Without the record mutex: only the calling (GUI) thread replaces the
    // buffer, and the frames below the published count are written.
    const int32_t captured = engine->capturedFrames.load(std::memory_order_acquire);
    return peakOf(engine->recordBuffer, first, last < captured ? last : captured);
}

float KVaudio_silenceLevel(int32_t bitsPerSample)
{
    const float level = 0.01f; // -40 dBFS
    if (bitsPerSample < 2 || bitsPerSample > 32)
        return level;
    const float steps = 2.0f / static_cast<float>(1u << (bitsPerSample - 1));
    return steps > level ? steps : level;
}

void KVaudio_clearRecording(KVaudioengine* engine)
{
    uint8_t* old = nullptr;
    {
        std::lock_guard<std::mutex> lock(engine->recordMutex);
        KVaudiosegment& take = engine->recordBuffer;
        old = take.data;
        take = KVaudiosegment();
        engine->capturedFrames = 0;
        clearTake(engine);
    }
    std::free(old);
}

// ---------------------------------------------------------------------------
// Output

// Copies one run of frames; when fading, the run falls linearly to 0 at its
// last frame (each sample multiplied by v and truncated toward zero).
static void copyRun(uint8_t* dest, const uint8_t* src, int64_t frames, int bytes, int channels, bool fade)
{
    const size_t frameBytes = static_cast<size_t>(bytes) * static_cast<size_t>(channels);
    if (!fade) {
        std::memcpy(dest, src, static_cast<size_t>(frames) * frameBytes);
        return;
    }
    const float step = 1.0f / static_cast<float>(frames);
    float v = 1.0f;
    for (int64_t f = 0; f < frames; f++) {
        v -= step;
        for (int c = 0; c < channels; c++) {
            const size_t at = static_cast<size_t>(f) * frameBytes + static_cast<size_t>(c * bytes);
            switch (bytes) {
            case 1:
                dest[at] = static_cast<uint8_t>(static_cast<int8_t>(static_cast<float>(static_cast<int8_t>(src[at])) * v));
                break;
            case 2: {
                int16_t s;
                std::memcpy(&s, src + at, 2);
                s = static_cast<int16_t>(static_cast<float>(s) * v);
                std::memcpy(dest + at, &s, 2);
                break;
            }
            case 3:
                write24(dest + at, static_cast<int32_t>(static_cast<float>(read24(src + at)) * v));
                break;
            case 4: {
                int32_t s;
                std::memcpy(&s, src + at, 4);
                s = static_cast<int32_t>(static_cast<double>(s) * v);
                std::memcpy(dest + at, &s, 4);
                break;
            }
            default:
                break;
            }
        }
    }
}

// Frames a segment can supply in the output format.
static int64_t segmentFrames(const KVaudiosegment* segment, int64_t frameBytes)
{
    int64_t total = segment->bytes / frameBytes;
    if (segment->frames < total)
        total = segment->frames;
    return total > 0 && segment->data ? total : 0;
}

// The render thread waits for room in the ring on a semaphore that the output
// callback posts (posting neither blocks nor allocates).
namespace {
struct RoomSignal {
    RoomSignal() { sem_init(&semaphore, 0, 0); }
    ~RoomSignal() { sem_destroy(&semaphore); }
    sem_t semaphore;
    std::atomic<bool> waiting{false};
};
RoomSignal g_room;
} // namespace

void KVaudio_waitForMonitorRoom(int timeoutMs)
{
    timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += static_cast<long>(timeoutMs) * 1000000L;
    until.tv_sec += until.tv_nsec / 1000000000L;
    until.tv_nsec %= 1000000000L;
    while (sem_timedwait(&g_room.semaphore, &until) != 0 && errno == EINTR) {
    }
    g_room.waiting = false;
}

void KVaudio_announceMonitorWait()
{
    g_room.waiting = true;
    // Pairs with the reader's fence: either the render thread then sees the
    // room a read made, or that read sees the flag and posts.
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

void KVaudio_withdrawMonitorWait()
{
    g_room.waiting = false;
}

void KVaudio_wakeMonitorWriter()
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (g_room.waiting.exchange(false))
        sem_post(&g_room.semaphore);
}

// The reader's way into the ring, around every look at it: counted, so that a
// resize can wait until the reader is out, and never taken while the ring is
// resized. A discard asked for since the last pass is done here, where the
// read index is the reader's own. False: the ring is not ours now.
static bool enterMonitor(KVmonitor* monitor)
{
    monitor->readerPasses.fetch_add(1, std::memory_order_seq_cst);
    if (!monitor->readable.load(std::memory_order_seq_cst)) {
        monitor->readerPasses.fetch_add(1, std::memory_order_release);
        return false;
    }
    const uint32_t asked = monitor->discardsAsked.load(std::memory_order_acquire);
    if (asked != monitor->discardsDone.load(std::memory_order_relaxed)) {
        monitor->discardsDone.store(asked, std::memory_order_relaxed);
        monitor->ring.discard();
        KVaudio_wakeMonitorWriter();
    }
    return true;
}

static void leaveMonitor(KVmonitor* monitor)
{
    monitor->readerPasses.fetch_add(1, std::memory_order_release);
}

static int32_t readMonitorInto(KVmonitor* monitor, void* out, unsigned long frames, int64_t outFrameBytes)
{
    if (!enterMonitor(monitor)) {
        // Being resized for another format: its sizes are not ours to read
        // now, so silence goes out where the caller gave the frame size.
        if (outFrameBytes > 0)
            std::memset(out, 0, static_cast<size_t>(outFrameBytes) * frames);
        return 0;
    }
    if (monitor->readerInside)
        monitor->readerInside(monitor->readerInsideContext);
    const int64_t wanted = static_cast<int64_t>(frames) * monitor->params.numberOfChannels;
    const bool fits = outFrameBytes < 0 ||
                      static_cast<int64_t>(monitor->bytesPerSample) * monitor->params.numberOfChannels == outFrameBytes;
    if (!monitor->storage || !fits || wanted <= 0) {
        const int64_t bytes = outFrameBytes >= 0 ? outFrameBytes * static_cast<int64_t>(frames)
                                                 : wanted * monitor->bytesPerSample;
        if (bytes > 0)
            std::memset(out, 0, static_cast<size_t>(bytes));
        leaveMonitor(monitor);
        return 0;
    }
    const int32_t got = static_cast<int32_t>(
        monitor->ring.read(static_cast<uint8_t*>(out), static_cast<uint32_t>(wanted)));
    if (got > 0)
        KVaudio_wakeMonitorWriter();
    if (got < wanted)
        std::memset(static_cast<uint8_t*>(out) + static_cast<size_t>(got) * monitor->bytesPerSample, 0,
                    static_cast<size_t>(wanted - got) * monitor->bytesPerSample);
    leaveMonitor(monitor);
    return got;
}

int32_t KVaudio_monitorHeld(KVmonitor* monitor)
{
    if (!enterMonitor(monitor))
        return 0;
    const int32_t held = static_cast<int32_t>(monitor->ring.readAvailable());
    leaveMonitor(monitor);
    return held;
}

int32_t KVaudio_readMonitor(KVmonitor* monitor, void* out, unsigned long frames)
{
    return readMonitorInto(monitor, out, frames, -1);
}

bool KVaudio_processOutput(KVaudioengine* engine, void* output, unsigned long frames)
{
    if (!output)
        return false;
    const int bytes = KVaudio_sampleBytes(engine->outputParams.bitsPerSample);
    const int channels = engine->outputParams.numberOfChannels;
    const int64_t frameBytes = static_cast<int64_t>(bytes) * channels;
    uint8_t* out = static_cast<uint8_t*>(output);
    const int64_t F = static_cast<int64_t>(frames);
    if (frameBytes <= 0)
        return false;

    // The monitor takes no lock: while nothing plays it is read whether or
    // not the window's thread holds the playlist.
    auto monitorOrSilence = [&] {
        if (engine->monitor.active > 0) {
            readMonitorInto(&engine->monitor, out, frames, frameBytes);
            return true;
        }
        std::memset(out, 0, static_cast<size_t>(F * frameBytes));
        return false;
    };
    if (!engine->playing)
        return monitorOrSilence();
    std::unique_lock<std::mutex> lock(engine->playlistMutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        std::memset(out, 0, static_cast<size_t>(F * frameBytes));
        return false;
    }
    if (!engine->playing)
        return monitorOrSilence();
    std::vector<KVaudiosegment*>& playlist = engine->playlist;
    if (playlist.empty()) {
        std::memset(out, 0, static_cast<size_t>(F * frameBytes));
        return false;
    }

    const bool fade = engine->stopRequested;
    int32_t current = engine->currentSegment;
    if (current < 0 || current >= static_cast<int32_t>(playlist.size()))
        current = 0;
    int64_t filled = 0;
    bool finished = false;
    while (filled < F) {
        KVaudiosegment* segment = playlist[static_cast<size_t>(current)];
        const int64_t total = segmentFrames(segment, frameBytes);
        int64_t position = segment->position;
        if (position < 0 || position > total)
            position = total;
        int64_t take = total - position;
        if (take > F - filled)
            take = F - filled;
        if (take > 0)
            copyRun(out + filled * frameBytes, segment->data + position * frameBytes, take, bytes, channels, fade);
        filled += take;
        segment->position = static_cast<int32_t>(position + take);
        if (segment->position < total)
            continue; // the buffer is full
        if (segment->repeat && total > 0) {
            segment->position = 0; // the loop wraps
        } else if (current + 1 < static_cast<int32_t>(playlist.size())) {
            // A one-shot segment is played once, then the next one follows.
            segment->position = 0;
            current++;
        } else {
            finished = true;
            break;
        }
    }
    if (filled < F)
        std::memset(out + filled * frameBytes, 0, static_cast<size_t>((F - filled) * frameBytes));
    engine->currentSegment = current;
    if (finished)
        engine->finished = true;

    const bool begin = engine->beginPending.exchange(false);
    // A playback that runs out within its first buffer still reports its end,
    // so a view never stays in the playing state.
    const bool end = finished;
    double before = 0.0;
    for (int32_t i = 0; i < current; i++)
        before += playlist[static_cast<size_t>(i)]->frames;
    const float scale = playlist[static_cast<size_t>(current)]->frameIndexScale;
    const float position =
        static_cast<float>(before + playlist[static_cast<size_t>(current)]->position) * scale;
    const uint32_t frameIndex = position > 0.0f ? static_cast<uint32_t>(position) : 0;

    // A stop requested during this buffer fades the next one.
    if (fade || finished) {
        engine->currentSegment = 0;
        playlist.clear();
        engine->beginPending = false;
        engine->playing = false;
        engine->stopRequested = false;
        engine->finished = false;
    }
    lock.unlock();

    // A begin or end the listeners could not be told of goes with a later buffer.
    if (begin)
        engine->beginUnreported = true;
    if (end)
        engine->endUnreported = true;
    const bool tellBegin = engine->beginUnreported, tellEnd = engine->endUnreported;
    const bool told = g_audioListeners.tryForEach([&](AudioListener* listener) {
        if (tellBegin)
            listener->onPlaybackBegin();
        if (tellEnd)
            listener->onPlaybackEnd();
        listener->onPlaybackPosition(frameIndex);
    });
    if (told) {
        if (tellBegin)
            engine->beginUnreported = false;
        if (tellEnd)
            engine->endUnreported = false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Playback control

int KVaudio_queueSegment(KVaudiosegment* segment)
{
    if (!segment || segment->bytes <= 0)
        return 0;
    KVaudioengine* engine = KVaudio_getRecorder();
    std::lock_guard<std::mutex> lock(engine->playlistMutex);
    segment->position = 0;
    engine->playlist.push_back(segment);
    return 1;
}

bool KVaudio_startPlayback(int32_t startFrame)
{
    KVaudioengine* engine = KVaudio_getRecorder();
    KVaudio_stopMonitor();
    std::lock_guard<std::mutex> lock(engine->playlistMutex);
    engine->beginPending = false;
    engine->playing = false;
    engine->stopRequested = false;
    engine->finished = false;
    if (!engine->outputRunning || engine->playlist.empty())
        return false;
    if (startFrame < 0)
        startFrame = 0;
    int64_t before = 0;
    for (size_t i = 0; i < engine->playlist.size(); i++) {
        KVaudiosegment* segment = engine->playlist[i];
        if (before + segment->frames > startFrame) {
            segment->position = static_cast<int32_t>(startFrame - before);
            engine->currentSegment = static_cast<int32_t>(i);
            engine->beginPending = true;
            engine->playing = true;
            return true;
        }
        before += segment->frames;
    }
    return false;
}

bool KVaudio_isPlaying()
{
    return KVaudio_getRecorder()->playing;
}

void KVaudio_requestStop()
{
    KVaudio_getRecorder()->stopRequested = true;
}

void KVaudio_clearPlayback(KVaudioengine* engine)
{
    KVaudio_stopMonitor();
    std::lock_guard<std::mutex> lock(engine->playlistMutex);
    engine->currentSegment = 0;
    engine->playlist.clear();
    engine->beginPending = false;
    engine->playing = false;
    engine->stopRequested = false;
    engine->finished = false;
    engine->beginUnreported = false;
    engine->endUnreported = false;
}

// ---------------------------------------------------------------------------
// Monitor control

void KVaudio_startMonitor()
{
    KVaudioengine* engine = KVaudio_getRecorder();
    engine->stopRequested = true;
    engine->monitor.active = 1;
}

bool KVaudio_isMonitorActive()
{
    return KVaudio_getRecorder()->monitor.active > 0;
}

void KVaudio_stopMonitor()
{
    KVmonitor* monitor = KVaudio_getMonitor();
    monitor->active = 0;
    monitor->discardsAsked.fetch_add(1, std::memory_order_release);
}
