// Sample playback and the tuning oscillator: rendered sample data becomes up
// to three playback segments (note, repeating loop, release) in the output
// stream's format, queued on the engine's playlist.
#include "kv_audio_private.h"
#include "kv_dsp.h"
#include "kv_filesystem.h"
#include "kv_keyfiles.h"
#include "kv_keysample.h"
#include "kv_projects.h"
#include "kv_records.h"
#include "kv_util.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// The three segments every playback reuses. Only this file fills them, under
// the playlist lock; the output callback reads them through the playlist.
KVaudiosegment g_noteSegment;
KVaudiosegment g_loopSegment;
KVaudiosegment g_releaseSegment;

} // namespace

void KVaudio_destroySegment(KVaudiosegment* segment)
{
    KVaudio_resetSegment(segment);
}

void KVaudio_destroyPlaybackSegments()
{
    KVaudio_destroySegment(&g_noteSegment);
    KVaudio_destroySegment(&g_loopSegment);
    KVaudio_destroySegment(&g_releaseSegment);
}

int KVaudio_stopSample()
{
    KVaudio_requestStop();
    return 1;
}

bool KVaudio_isSamplePlaying()
{
    return KVaudio_isPlaying();
}

bool KVaudio_isKeySamplePlaying()
{
    return KVaudio_isSamplePlaying();
}

int KVaudio_stopKeySample()
{
    return KVaudio_stopSample();
}

bool KVaudio_playKeySample(int32_t key, int32_t offset)
{
    KVprj* project = KVprj_current();
    KVmsl* multisample = KVmsl_current();
    if (!project || !multisample || key < 0 || key >= KV_KEYS)
        return false;
    const std::string path = KVkey_samplePath(key, project, multisample->name);
    KVfileStamp stamp;
    if (!KVutil_fileStamp(path.c_str(), &stamp))
        return false;

    KVmsl_key* record = &multisample->keys[key];
    bool noLoop = false;
    int32_t loopStart = 0;
    int32_t loopEnd = 0;
    KVaudio_keyLoopPoints(*record, offset, &loopStart, &loopEnd, &noLoop);

    // The renderer's and the player's messages stay here: the caller only
    // learns whether playback started.
    char error[KV_MSG_SIZE] = "";
    if (!KVaudio_getRecorder()->outputRunning)
        return false;
    // A key played before, unchanged since, is played from memory: a press
    // neither reads nor renders nor converts again.
    KVaudition audition = KVaudio_keyAudition(path, stamp, *record, noLoop);
    if (const KVpreparedSample* ready = KVaudio_findAudition(audition))
        return KVaudio_playPrepared(*ready, offset, error) == 1;

    KVwaveformat fileFormat{};
    KVwaveformat renderedFormat{};
    uint8_t* fileData = nullptr;
    int32_t fileBytes = 0;
    uint8_t* note = nullptr;
    int32_t noteBytes = 0;
    uint8_t* release = nullptr;
    int32_t releaseBytes = 0;
    if (!KVdsp_renderKeySample(project, multisample, record, key, path.c_str(), &fileFormat, &fileData,
                               &fileBytes, true, &renderedFormat, &note, &noteBytes, &release,
                               &releaseBytes, nullptr, nullptr, nullptr, nullptr, error, noLoop)) {
        KVutil_freeAndNull(&fileData);
        KVutil_freeAndNull(&note);
        return false;
    }
    KVutil_freeAndNull(&release);
    // Rendering clamped the record's markers: the loop points and the
    // identity a later press compares with come from the clamped record.
    // The renderer's note buffer begins at Note_In, so the loop points shift
    // with it.
    const bool renderedWithoutLoop = noLoop;
    KVaudio_keyLoopPoints(*record, offset, &loopStart, &loopEnd, &noLoop);
    if (renderedWithoutLoop)
        loopStart = loopEnd = 0;
    audition = KVaudio_keyAudition(path, stamp, *record, renderedWithoutLoop);
    KVpreparedSample prepared;
    const int result = KVaudio_prepareSample(renderedFormat, note, noteBytes, loopStart, loopEnd, nullptr, 0,
                                             &prepared, error);
    KVutil_freeAndNull(&note);
    if (result != 1)
        return false;
    const KVpreparedSample& stored = KVaudio_storeAudition(audition, std::move(prepared));
    return KVaudio_playPrepared(stored, offset, error) == 1;
}

// Brings the work buffer into the output format, replacing it; 0 with the
// converter's message.
static int convertWork(uint8_t** data, int32_t* bytes, const KVwaveformat& from, const KVwaveformat& to,
                       char* error)
{
    KVwaveformat source = from;
    KVwaveformat destination = to;
    return KVdsp_convertFormat(data, bytes, &source, &destination, nullptr, nullptr, KV_CHANNEL_MONO_MIX,
                               KV_RESAMPLE_HIGH_QUALITY, error);
}

// Lets a running playback play its faded last buffer before its segments are
// replaced; the replacement itself is safe either way (playlist mutex).
static void waitForStop(KVaudioengine* engine)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (engine->playing && engine->outputRunning && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

static const char* const kPartNames[3] = {"note", "loop", "release"};

size_t KVpreparedSample::bytes() const
{
    return parts[0].size() + parts[1].size() + parts[2].size();
}

int KVaudio_prepareSample(const KVwaveformat& format, const uint8_t* noteData, int32_t noteBytes,
                          int32_t loopStart, int32_t loopEnd, const uint8_t* releaseData, int32_t releaseBytes,
                          KVpreparedSample* prepared, char* error)
{
    *prepared = KVpreparedSample();

    // The note data split at the loop, then the release: whole frames only,
    // cut to the data given.
    const int64_t align = format.nBlockAlign > 0 ? format.nBlockAlign : 1;
    const int64_t available = noteData && noteBytes > 0 ? noteBytes / align * align : 0;
    int64_t bytes[3] = {available, 0, releaseData && releaseBytes > 0 ? releaseBytes / align * align : 0};
    if (loopEnd - loopStart > 0 && loopStart >= 0) {
        bytes[0] = std::min<int64_t>(loopStart * align, available);
        bytes[1] = std::min<int64_t>((static_cast<int64_t>(loopEnd) - loopStart) * align, available - bytes[0]);
    }

    // One work buffer holds the three parts back to back, so one conversion
    // serves them all: a part shorter than the converter's minimum converts
    // with its neighbours, and the boundaries move with the rate.
    int32_t workBytes = static_cast<int32_t>(bytes[0] + bytes[1] + bytes[2]);
    uint8_t* work = nullptr;
    if (workBytes > 0) {
        work = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(workBytes)));
        if (!work) {
            KVutil_copyText(error, KV_MSG_SIZE,
                            "KVaudio_playSample(): unable to allocate memory for the note audio buffer");
            return 0;
        }
        std::memcpy(work, noteData, static_cast<size_t>(bytes[0] + bytes[1]));
        if (bytes[2] > 0)
            std::memcpy(work + bytes[0] + bytes[1], releaseData, static_cast<size_t>(bytes[2]));
    }

    const KVaudioparams out = KVaudio_streamOutputParams();
    const int64_t frameBytes = static_cast<int64_t>(KVaudio_sampleBytes(out.bitsPerSample)) * out.numberOfChannels;
    float scale = 1.0f;
    if (workBytes > 0 &&
        (out.numberOfChannels != format.nChannels || out.sampleRate != static_cast<int32_t>(format.nSamplesPerSec) ||
         out.bitsPerSample != format.wBitsPerSample)) {
        KVwaveformat target;
        KVaudio_waveformatFromParams(&target, out);
        if (!convertWork(&work, &workBytes, format, target, error)) {
            std::free(work);
            return 0;
        }
        // Part boundaries in frames of the converted buffer.
        const double ratio = static_cast<double>(out.sampleRate) / format.nSamplesPerSec;
        const int64_t frames = frameBytes > 0 ? workBytes / frameBytes : 0;
        int64_t sourceEnd = 0, lastEnd = 0;
        for (int i = 0; i < 3; i++) {
            sourceEnd += bytes[i] / align;
            const int64_t end =
                i == 2 ? frames : std::min<int64_t>(frames, static_cast<int64_t>(sourceEnd * ratio));
            bytes[i] = (end - lastEnd) * frameBytes;
            lastEnd = end;
        }
        scale = static_cast<float>(format.nSamplesPerSec) / static_cast<float>(out.sampleRate);
    }

    prepared->params = out;
    prepared->frameIndexScale = scale;
    int64_t offset = 0;
    for (int i = 0; i < 3; i++) {
        const int64_t size = bytes[i];
        offset += i > 0 ? bytes[i - 1] : 0;
        if (size <= 0)
            continue;
        try {
            prepared->parts[i].assign(work + offset, work + offset + size);
        } catch (const std::bad_alloc&) {
            *prepared = KVpreparedSample();
            std::free(work);
            KVutil_formatText(error, KV_MSG_SIZE,
                              "KVaudio_playSample(): unable to allocate memory for the %s audio buffer",
                              kPartNames[i]);
            return 0;
        }
        if (out.bitsPerSample == 8) {
            // Sample data holds unsigned bytes; the stream takes signed ones.
            for (uint8_t& b : prepared->parts[i])
                b ^= 0x80;
        }
    }
    std::free(work);
    return 1;
}

int KVaudio_playPrepared(const KVpreparedSample& prepared, int32_t startFrame, char* error)
{
    KVaudioengine* engine = KVaudio_getRecorder();
    KVaudio_requestStop();
    if (!engine->outputRunning || prepared.params != KVaudio_streamOutputParams()) {
        KVutil_copyText(error, KV_MSG_SIZE, "KVaudio_playSample(): no audio output stream is running");
        return 0;
    }
    // The segments own their data: each playback gets its own copy, so the
    // prepared sample can be played again.
    KVaudiosegment* segments[3] = {&g_noteSegment, &g_loopSegment, &g_releaseSegment};
    uint8_t* blocks[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < 3; i++) {
        const std::vector<uint8_t>& part = prepared.parts[i];
        if (part.empty())
            continue;
        blocks[i] = static_cast<uint8_t*>(std::malloc(part.size()));
        if (!blocks[i]) {
            for (uint8_t* block : blocks)
                std::free(block);
            KVutil_formatText(error, KV_MSG_SIZE,
                              "KVaudio_playSample(): unable to allocate memory for the %s audio buffer",
                              kPartNames[i]);
            return 0;
        }
        std::memcpy(blocks[i], part.data(), part.size());
    }

    const KVaudioparams& out = prepared.params;
    const int64_t frameBytes = static_cast<int64_t>(KVaudio_sampleBytes(out.bitsPerSample)) * out.numberOfChannels;
    // The old playback fades out in its next buffer; then its segments go.
    waitForStop(engine);
    {
        std::lock_guard<std::mutex> lock(engine->playlistMutex);
        engine->playlist.clear();
        engine->currentSegment = 0;
        engine->beginPending = false;
        engine->playing = false;
        engine->finished = false;
        for (int i = 0; i < 3; i++) {
            KVaudio_resetSegment(segments[i]);
            if (!blocks[i])
                continue;
            const int64_t size = static_cast<int64_t>(prepared.parts[i].size());
            segments[i]->frames = frameBytes > 0 ? static_cast<int32_t>(size / frameBytes) : 0;
            segments[i]->bytes = static_cast<int32_t>(size);
            segments[i]->params = out;
            segments[i]->data = blocks[i];
            segments[i]->frameIndexScale = prepared.frameIndexScale;
            segments[i]->repeat = i == 1;
        }
    }
    int queued = 0;
    for (int i = 0; i < 3; i++) {
        if (blocks[i])
            queued += KVaudio_queueSegment(segments[i]);
    }
    if (queued > 0) {
        // Offsets count frames of the source; the segments run at the output rate.
        KVaudio_startPlayback(static_cast<int32_t>(static_cast<float>(startFrame) / prepared.frameIndexScale));
    } else {
        KVaudio_requestStop();
    }
    return 1;
}

int KVaudio_playSample(const KVwaveformat& format, const uint8_t* noteData, int32_t noteBytes, int32_t loopStart,
                       int32_t loopEnd, const uint8_t* releaseData, int32_t releaseBytes, char* error,
                       int32_t startFrame)
{
    char scratch[KV_MSG_SIZE];
    if (!error)
        error = scratch;
    error[0] = '\0';
    KVaudio_requestStop();
    if (!KVaudio_getRecorder()->outputRunning) {
        KVutil_copyText(error, KV_MSG_SIZE, "KVaudio_playSample(): no audio output stream is running");
        return 0;
    }
    KVpreparedSample prepared;
    if (!KVaudio_prepareSample(format, noteData, noteBytes, loopStart, loopEnd, releaseData, releaseBytes,
                               &prepared, error))
        return 0;
    return KVaudio_playPrepared(prepared, startFrame, error);
}

void KVaudio_keyLoopPoints(const KVmsl_key& key, int32_t offset, int32_t* loopStart, int32_t* loopEnd,
                           bool* noLoop)
{
    const bool withoutLoop = static_cast<int64_t>(key.Note_In) + offset >= key.Loop_Out;
    if (noLoop)
        *noLoop = withoutLoop;
    *loopStart = 0;
    *loopEnd = 0;
    if (withoutLoop || key.loopMode == KV_LOOP_NONE)
        return;
    *loopStart = key.Loop_In - key.Note_In;
    if (key.loopMode == KV_LOOP_FORWARD)
        *loopEnd = key.Loop_Out - key.Note_In;
    else if (key.loopMode == KV_LOOP_FORWARD_BACKWARD)
        *loopEnd = 2 * key.Loop_Out - key.Loop_In - key.Note_In - key.bfXfadeLength;
}

// ---------------------------------------------------------------------------
// Tuning oscillator

void KVaudio_oscillatorFormat(KVwaveformat* format)
{
    KVaudioparams tone;
    tone.sampleRate = 44100;
    tone.bitsPerSample = 16;
    tone.numberOfChannels = 1;
    KVaudio_waveformatFromParams(format, tone);
}

void KVaudio_makeOscillatorTone(int32_t note, float amplitude, int32_t waveform, int16_t* tone)
{
    const double frequency = 440.0 * std::pow(2.0, (note - 69) / 12.0);
    double a = amplitude;
    if (waveform == KV_OSC_RECTANGLE || waveform == KV_OSC_SAW)
        a *= 0.5;
    const double step = frequency / 44100.0;
    for (int32_t i = 0; i < KV_OSC_FRAMES; i++) {
        const double phase = std::fmod(step * i, 1.0);
        double value = 0.0;
        switch (waveform) {
        case KV_OSC_SINE:
            value = 32767.0 * std::min(1.0, std::max(-1.0, a * std::sin(6.283185308 * frequency / 44100.0 * i)));
            break;
        case KV_OSC_RECTANGLE: {
            const double level = std::trunc(32767.0 * std::min(1.0, a));
            value = phase < 0.5 ? level : -level;
            break;
        }
        case KV_OSC_SAW:
            value = 32767.0 * std::min(1.0, std::max(-1.0, (2.0 * phase - 1.0) * a));
            break;
        default:
            break;
        }
        tone[i] = static_cast<int16_t>(std::trunc(value));
    }
}

int KVaudio_playOscillator(int32_t note, float amplitude, int32_t waveform)
{
    char error[KV_MSG_SIZE];
    if (!KVaudio_getRecorder()->outputRunning)
        return 0;
    const KVaudition audition = KVaudio_toneAudition(note, amplitude, waveform);
    if (const KVpreparedSample* ready = KVaudio_findAudition(audition))
        return KVaudio_playPrepared(*ready, 0, error);

    int16_t* tone = static_cast<int16_t*>(std::malloc(KV_OSC_FRAMES * sizeof(int16_t)));
    if (!tone)
        return 0;
    KVaudio_makeOscillatorTone(note, amplitude, waveform, tone);
    KVwaveformat format;
    KVaudio_oscillatorFormat(&format);
    const int32_t bytes = KV_OSC_FRAMES * 2;
    // The tone repeats from its first zero crossing to the best matching
    // point of its second half, so the loop is seamless.
    const uint8_t* data = reinterpret_cast<const uint8_t*>(tone);
    const int32_t loopStart = KVdsp_findZeroCrossing(&format, data, bytes, 0, 1, 0);
    const int32_t loopEnd = KVdsp_searchLoopOut(&format, data, bytes, loopStart, KV_OSC_FRAMES / 2, KV_OSC_FRAMES,
                                                344, nullptr, 0, 1, 1);
    KVpreparedSample prepared;
    const int result = KVaudio_prepareSample(format, data, bytes, loopStart, loopEnd, nullptr, 0, &prepared, error);
    std::free(tone);
    if (result != 1)
        return 0;
    return KVaudio_playPrepared(KVaudio_storeAudition(audition, std::move(prepared)), 0, error);
}
