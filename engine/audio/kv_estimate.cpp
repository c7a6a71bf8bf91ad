// Recording time and size estimates, the loop-search speed measurement and the
// export size estimate.
#include "kv_estimate.h"

#include "kv_dsp.h"
#include "kv_keyfiles.h"
#include "kv_projects.h"
#include "kv_wav.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A text field of a record, bounded by its size even when a file left it
// unterminated.
template <size_t N>
std::string fieldText(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

// What an estimate counts in: the options and the keys whose take is
// unfinished; the sums go to seconds and bytes.
struct Estimate {
    bool keepLocked;
    bool onlyEmpty;
    const KVunfinishedTakes& unfinished;
    double seconds = 0.0;
    double bytes = 0.0;
};

void addMultisample(int projectIndex, const KVmsl& m, Estimate* estimate)
{
    for (int k = 0; k < KV_KEYS; ++k) {
        const bool unfinished =
            m.keys[k].hasSample && estimate->unfinished && estimate->unfinished(projectIndex, m, k);
        double s, b;
        KVmsl_estimateKeyRecording(&m, k, estimate->keepLocked, estimate->onlyEmpty, &s, &b, unfinished);
        estimate->seconds += s;
        estimate->bytes += b;
    }
}

void addProject(int projectIndex, Estimate* estimate)
{
    const KVprj* project = KVprj_get(projectIndex);
    if (!project)
        return;
    const int count = std::clamp<int>(project->multisampleCount, 0, KV_MAX_MULTISAMPLES);
    for (int i = 0; i < count; ++i)
        addMultisample(projectIndex, project->multisamples[i], estimate);
}

// A frame count truncated from seconds × rate, kept within what an int holds
// whatever the settings say.
double frameCount(double frames)
{
    return std::clamp(std::trunc(frames), 0.0, double(INT_MAX));
}

// Frames one key contributes to an export, in the key's own rate.
int64_t exportFrames(const KVmsl_key& k, bool loopsOnly)
{
    int64_t frames = int64_t(k.Note_Out) + 1 - k.Note_In;
    const int64_t loop = int64_t(k.Loop_Out) - k.Loop_In;
    if (loopsOnly && k.loopMode != KV_LOOP_NONE && k.Loop_Out <= k.Note_Out && k.Loop_In >= k.Note_In &&
        loop >= 6) {
        if (k.loopMode == KV_LOOP_FORWARD_BACKWARD)
            frames = 2 * loop + 1 - k.bfXfadeLength;
        else
            frames = loop + 1;
    }
    return std::max<int64_t>(0, frames);
}

bool loopSearchSpeedMeasured()
{
    for (int bits : {8, 16, 24})
        for (int channels : {1, 2})
            if (KVdsp_loopSearchTimeFactor(bits, channels, 0) < 0.0)
                return false;
    return true;
}

// The loop-search speed factors: the whole seconds one reference search of
// 10,000,000 frame comparisons takes in each 44.1 kHz format.
void measureLoopSearchSpeed()
{
    // Zero first, so a failed or finished run is never repeated.
    for (int bits : {8, 16, 24})
        for (int channels : {1, 2})
            KVdsp_setLoopSearchTimeFactor(bits, channels, 0.0);

    // 120,000 frames of "44.1KHz, Stereo, 24bit"; every format reads the same
    // bytes in its own way.
    const int bufferBytes = 720000;
    uint8_t* buffer = static_cast<uint8_t*>(std::calloc(bufferBytes, 1));
    if (!buffer)
        return;
    // A tone of one radian per frame as 16-bit stereo at the start.
    for (int n = 0; n < 120000; ++n) {
        const int16_t v = static_cast<int16_t>(std::trunc(std::sin(double(n)) * 16000.0));
        const uint8_t lo = static_cast<uint8_t>(v & 0xFF), hi = static_cast<uint8_t>((v >> 8) & 0xFF);
        uint8_t* frame = buffer + n * 4;
        frame[0] = lo;
        frame[1] = hi;
        frame[2] = lo;
        frame[3] = hi;
    }
    static const char* const formats[6] = {
        "44.1KHz, Stereo, 16bit", "44.1KHz, Mono, 16bit", "44.1KHz, Stereo, 8bit",
        "44.1KHz, Mono, 8bit",    "44.1KHz, Stereo, 24bit", "44.1KHz, Mono, 24bit",
    };
    for (const char* name : formats) {
        KVwaveformat f;
        KVwav_formatFromName(name, &f);
        const auto started = std::chrono::steady_clock::now();
        KVdsp_searchLoopOut(&f, buffer, bufferBytes, 1000, 10000, 110000, 100, nullptr, 0, 0, 0);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - started)
                            .count();
        KVdsp_setLoopSearchTimeFactor(f.wBitsPerSample, f.nChannels, double(ms / 1000));
    }
    std::free(buffer);
}

} // namespace

void KVmsl_estimateKeyRecording(const KVmsl* m, int key, bool keepLocked, bool onlyEmpty,
                                double* seconds, double* bytes, bool unfinished)
{
    double time = 0.0, size = 0.0;
    double note, release;
    KVmsl_keyRecordingLengths(m, key, &note, &release);
    // The pass skips the other keys.
    if (note + release > 0.0 && KVmsl_passRecordsKey(m->keys[key], keepLocked, onlyEmpty, unfinished)) {
        KVwaveformat f;
        KVwav_formatFromName(fieldText(m->AudioInFormat).c_str(), &f);
        const double rate = f.nSamplesPerSec;
        const KVrecordsettings& rs = m->recordsettings;
        time = note + release + 0.5 + rs.recpause;
        if (rs.autoloop == KV_LOOP_FORWARD) {
            // The candidates lie between the window after the search start
            // and the end of the note. A window reaching past the note
            // searches nothing, so the term is never negative.
            const double window = frameCount(rs.loopsearchlength * note * rate / 100.0);
            const double first = frameCount(window + std::trunc(rs.loopoutsearchstart * note * rate / 100.0));
            const double noteFrames = frameCount(note * rate);
            const double factor = KVdsp_loopSearchTimeFactor(f.wBitsPerSample, f.nChannels, rs.zerocrossing);
            if (noteFrames > first)
                time += std::max(0.0, KVdsp_loopSearchSeconds(int(window), int(first), int(noteFrames), factor));
        }
        size = f.nBlockAlign * rate * (note + release + 0.5) + 64.0;
    }
    if (seconds)
        *seconds = time;
    if (bytes)
        *bytes = size;
}

void KVprj_estimateRecording(int scope, bool keepLocked, bool onlyEmpty, double* seconds, double* bytes,
                             const KVunfinishedTakes& unfinished)
{
    Estimate estimate{keepLocked, onlyEmpty, unfinished};
    if (scope >= KV_SCOPE_MULTISAMPLE && scope <= KV_SCOPE_ALL) {
        if (!loopSearchSpeedMeasured())
            measureLoopSearchSpeed();
        const int currentIndex = KVprj_currentIndex();
        const KVprj* current = KVprj_get(currentIndex);
        if (scope == KV_SCOPE_MULTISAMPLE) {
            // Without a multisample in use there is nothing to record.
            if (current && current->currentMultisample >= 0 &&
                current->currentMultisample < std::min<int>(current->multisampleCount, KV_MAX_MULTISAMPLES))
                addMultisample(currentIndex, current->multisamples[current->currentMultisample], &estimate);
        } else if (scope == KV_SCOPE_PROJECT) {
            addProject(currentIndex, &estimate);
        } else {
            for (int i = 0; i < KVprj_count(); ++i)
                addProject(i, &estimate);
        }
    }
    if (seconds)
        *seconds = estimate.seconds;
    if (bytes)
        *bytes = estimate.bytes;
}

uint64_t KVexport_estimateSize(const KVprj* project, uint32_t rate, int bitsPerSample, int channels,
                               bool loopsOnly)
{
    if (!project)
        return 0;
    const double bytesPerFrame = double(std::max(0, channels)) * std::max(0, bitsPerSample / 8);
    double total = 0.0;
    const int count = std::clamp<int>(project->multisampleCount, 0, KV_MAX_MULTISAMPLES);
    for (int i = 0; i < count; ++i) {
        const KVmsl& m = project->multisamples[i];
        for (int key = 0; key < KV_KEYS; ++key) {
            const KVmsl_key& k = m.keys[key];
            if (!k.hasSample || !k.selected)
                continue;
            const std::string path = KVkey_samplePath(key, project, fieldText(m.name).c_str());
            KVwaveformat f;
            int32_t loopStart, loopEnd, unityNote, frames;
            char message[KV_MSG_SIZE];
            if (!KVwav_readInfo(path.c_str(), &f, &loopStart, &loopEnd, &unityNote, &frames, message) ||
                f.nSamplesPerSec == 0)
                return UINT64_MAX;
            const double converted = std::floor(double(exportFrames(k, loopsOnly)) * (double(rate) / f.nSamplesPerSec));
            total += converted * bytesPerFrame;
        }
    }
    return static_cast<uint64_t>(total);
}
