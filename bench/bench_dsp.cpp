// Sample processing: the loop search's reference run, rate conversion against
// libsamplerate's linear converter, and note-edge detection on a take.
#include "bench_pairs.h"
#include "kv_dsp.h"
#include "kv_util.h"

#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The buffer the start-up timing run searches: 720,000 bytes, the first
// 120,000 frames a 16-bit stereo tone of one radian per frame, read in
// whatever format is timed.
const std::vector<uint8_t>& timingBuffer()
{
    // Built on the first call and kept, so every benchmark that asks for it searches the same
    // bytes and generating the tone is done before any timed loop starts.
    static std::vector<uint8_t> bytes = [] {
        // The tone fills 120,000 x 4 = 480,000 bytes and the last 240,000 stay zero. The size is
        // 120,000 frames at the widest format timed, 24-bit stereo (6 bytes a frame). Read that
        // way, frames from 80,000 on are silent.
        std::vector<uint8_t> b(720000, 0);
        for (int n = 0; n < 120000; ++n) {
            const int16_t v = static_cast<int16_t>(std::sin(static_cast<double>(n)) * 16000);
            for (int c = 0; c < 2; ++c) {
                b[4 * n + 2 * c] = static_cast<uint8_t>(v);
                b[4 * n + 2 * c + 1] = static_cast<uint8_t>(v >> 8);
            }
        }
        return b;
    }();
    return bytes;
}

// A format of the table by rate, channels and bits, as the timing run names them.
KVwaveformat tableFormat(const char* rate, int channels, int bits)
{
    // The rate is passed as text because it goes into the name unchanged: "44.1", 2 and 24 give
    // "44.1KHz, Stereo, 24bit". A channel count other than 1 is named Stereo.
    char name[KV_FORMAT_NAME_SIZE];
    std::snprintf(name, sizeof name, "%sKHz, %s, %dbit", rate, channels == 1 ? "Mono" : "Stereo", bits);
    KVwaveformat f{};
    KVwav_formatFromName(name, &f);
    return f;
}

// All in frames. There are 100,000 candidates, and the last window ends before frame 109,999 + 100
// = 110,099. In 24-bit stereo that is byte 660,594, inside the 720,000 of the timing buffer, so
// raising the end or the window means checking that size again.
enum { kLoopStart = 1000, kSearchStart = 10000, kSearchEnd = 110000, kWindow = 100 };

// The same search written as a plain loop the compiler vectorises: the upper
// 16 bits of each sample (8 bit: the byte x 128), an integer sum per
// candidate, the later frame on equal scores.
template <typename Sample>
int plainSearch(Sample sample, int channels)
{
    const int samples = kWindow * channels;
    const int64_t reference = static_cast<int64_t>(kLoopStart) * channels;
    int best = kSearchStart;
    // Above the 32000 cap on scores, so the first candidate always replaces it.
    int bestScore = 1 << 30;
    for (int j = kSearchStart; j < kSearchEnd; ++j) {
        const int64_t candidate = static_cast<int64_t>(j) * channels;
        // An int is wide enough: two 16-bit values differ by at most 65,535, and 200 of them add
        // up to about 13.1 million.
        int sum = 0;
        for (int m = 0; m < samples; ++m)
            sum += std::abs(sample(reference + m) - sample(candidate + m));
        // The mean is cut to a whole number, which makes ties common: over 200 samples, sums of
        // 250 and 399 both score 1. Rounding differently would change which frame wins, and with
        // it the result the benchmark compares against.
        const int score = static_cast<int>(std::min(32000.0, static_cast<double>(sum) / samples));
        if (score <= bestScore) {
            best = j;
            bestScore = score;
        }
    }
    return best;
}

// Picks how a sample index is turned into a 16-bit value. A depth other than 8 or 16 is read as
// packed 24-bit.
int plainReferenceSearch(const uint8_t* data, int bits, int channels)
{
    if (bits == 8)
        return plainSearch([data](int64_t i) { return data[i] * 128; }, channels);
    if (bits == 16) {
        // The vector's storage is aligned for 16-bit reads.
        const int16_t* s = reinterpret_cast<const int16_t*>(data);
        return plainSearch([s](int64_t i) { return static_cast<int>(s[i]); }, channels);
    }
    return plainSearch(
        [data](int64_t i) {
            // Skips the lowest of the three bytes: sample 2 occupies bytes 6 to 8, and p points at
            // 7. The cast to int16_t brings the sign back.
            const uint8_t* p = data + 3 * i + 1;
            return static_cast<int>(static_cast<int16_t>(p[0] | (p[1] << 8)));
        },
        channels);
}

void setComparisonRate(benchmark::State& state, int channels)
{
    // Worked out from the constants, not counted: 20 million sample pairs a pass in stereo, 10
    // million in mono. Both searches use it, so their rates can be compared directly.
    const double comparisons = static_cast<double>(kSearchEnd - kSearchStart) * kWindow * channels;
    state.counters["comparisons/s"] = benchmark::Counter(
        comparisons * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Arguments: bits per sample, channels.
void BM_loopSearchReference(benchmark::State& state)
{
    const int bits = static_cast<int>(state.range(0));
    const int channels = static_cast<int>(state.range(1));
    const KVwaveformat format = tableFormat("44.1", channels, bits);
    const std::vector<uint8_t>& data = timingBuffer();
    // Computed once ahead of the timed loop, so the check costs the measurement nothing.
    const int expected = plainReferenceSearch(data.data(), bits, channels);
    int result = 0;
    for (auto _ : state) {
        result = KVdsp_searchLoopOut(&format, data.data(), static_cast<int>(data.size()), kLoopStart,
                                     kSearchStart, kSearchEnd, kWindow, nullptr, 0, 0, 0);
        kvBenchKeep(result);
    }
    // An exact match is required, so a faster search has to keep the plain loop's truncation, cap
    // and tie rule.
    if (result != expected)
        state.SkipWithError("the search and the plain loop disagree");
    state.counters["loopOut"] = result;
    setComparisonRate(state, channels);
}
BENCHMARK(BM_loopSearchReference)->Args({16, 2})->Args({24, 2})->Args({16, 1})->Args({8, 2})
    ->Unit(benchmark::kMillisecond);

// The yardstick for the benchmark above: the same bytes, window and candidates through the plain
// loop.
void BM_loopSearchReferencePlainLoop(benchmark::State& state)
{
    const int bits = static_cast<int>(state.range(0));
    const int channels = static_cast<int>(state.range(1));
    const std::vector<uint8_t>& data = timingBuffer();
    int result = 0;
    for (auto _ : state) {
        result = plainReferenceSearch(data.data(), bits, channels);
        kvBenchKeep(result);
    }
    state.counters["loopOut"] = result;
    setComparisonRate(state, channels);
}
BENCHMARK(BM_loopSearchReferencePlainLoop)->Args({16, 2})->Args({24, 2})->Unit(benchmark::kMillisecond);

// 60 seconds of 44.1 kHz 16-bit stereo: a chord with some noise.
const std::vector<int16_t>& minuteTake()
{
    static std::vector<int16_t> samples = [] {
        const int frames = 60 * 44100;
        std::vector<int16_t> s(static_cast<size_t>(frames) * 2);
        // A fixed seed gives the same take in every run; the unsigned multiplication wraps by
        // definition.
        uint32_t noise = 1;
        for (int i = 0; i < frames; ++i) {
            noise = noise * 1664525u + 1013904223u;
            const double t = i / 44100.0;
            // The noise term runs from -128 to 127, so the peak stays below 9000 + 6000 + 128 =
            // 15,128 and fits 16 bits.
            const double v = 9000 * std::sin(2 * M_PI * 220 * t) + 6000 * std::sin(2 * M_PI * 330 * t) +
                             static_cast<int>(noise >> 24) - 128;
            s[2 * i] = static_cast<int16_t>(v);
            // Inverted and quieter, so the two channels differ.
            s[2 * i + 1] = static_cast<int16_t>(-v * 0.8);
        }
        return s;
    }();
    return samples;
}

// The callers pass the frames of the input take, so the two rate converters are measured on the
// same scale.
void setFrameRate(benchmark::State& state, double frames)
{
    state.counters["frames/s"] =
        benchmark::Counter(frames * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_convertRate44to48(benchmark::State& state)
{
    const std::vector<int16_t>& take = minuteTake();
    const int32_t bytes = static_cast<int32_t>(take.size() * sizeof(int16_t));
    uint8_t* data = nullptr;
    int32_t outBytes = 0;
    for (auto _ : state) {
        // The converter receives the buffer, its size and both formats by address, so all of them
        // are set up afresh for each pass, with the clock stopped.
        state.PauseTiming();
        KVutil_freeAndNull(&data);
        data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes)));
        std::memcpy(data, take.data(), static_cast<size_t>(bytes));
        outBytes = bytes;
        KVwaveformat source = tableFormat("44.1", 2, 16);
        KVwaveformat destination = tableFormat("48", 2, 16);
        state.ResumeTiming();
        if (!KVdsp_convertFormat(&data, &outBytes, &source, &destination, nullptr, nullptr, 0, 0, nullptr))
            state.SkipWithError("conversion failed");
    }
    KVutil_freeAndNull(&data);
    // Four bytes a frame in 16-bit stereo; 60 s at 48 kHz is 2,880,000 frames, the figure to
    // expect here and from libsamplerate.
    state.counters["outFrames"] = outBytes / 4;
    setFrameRate(state, static_cast<double>(take.size() / 2));
}
BENCHMARK(BM_convertRate44to48)->Unit(benchmark::kMillisecond);

// libsamplerate's linear converter on the same take, from and to 16-bit
// interleaved samples as the converter above works.
void BM_libsamplerateLinear44to48(benchmark::State& state)
{
    const std::vector<int16_t>& take = minuteTake();
    const long frames = static_cast<long>(take.size() / 2);
    const double ratio = 48000.0 / 44100.0;
    std::vector<float> in(take.size());
    // Room for the 2,880,000 converted frames plus 16 spare, times two channels.
    std::vector<float> out(static_cast<size_t>(frames * ratio + 16) * 2);
    std::vector<int16_t> result(out.size());
    long generated = 0;
    for (auto _ : state) {
        // The float conversions are timed too, as part of getting from 16-bit to 16-bit. These
        // helpers count samples, while the job's fields count frames, hence the factors of 2.
        src_short_to_float_array(take.data(), in.data(), static_cast<int>(take.size()));
        SRC_DATA job{};
        job.data_in = in.data();
        job.data_out = out.data();
        job.input_frames = frames;
        job.output_frames = static_cast<long>(out.size() / 2);
        job.src_ratio = ratio;
        if (src_simple(&job, SRC_LINEAR, 2) != 0)
            state.SkipWithError("libsamplerate failed");
        // The frames really produced, which may be fewer than the room offered; the rest of the
        // output buffer is left unconverted.
        generated = job.output_frames_gen;
        src_float_to_short_array(out.data(), result.data(), static_cast<int>(generated * 2));
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["outFrames"] = static_cast<double>(generated);
    setFrameRate(state, static_cast<double>(frames));
}
BENCHMARK(BM_libsamplerateLinear44to48)->Unit(benchmark::kMillisecond);

// A 10-second 44.1 kHz stereo take: 0.2 s of noise, a decaying note from
// 0.5 s to 9 s, noise again. Note start forward and note end backward, as the
// take analysis finds them.
void BM_detectNoteEdges10s(benchmark::State& state)
{
    const int frames = 10 * 44100;
    std::vector<int16_t> samples(static_cast<size_t>(frames) * 2);
    uint32_t noise = 5;
    for (int i = 0; i < frames; ++i) {
        noise = noise * 1664525u + 1013904223u;
        double v = static_cast<int>(noise >> 25) - 64;
        // The decay leaves an amplitude of about 20000 x exp(-1.87), or 3,070, when the note is
        // cut at 9 s, still far above the noise of -64 to 63. Both edges are therefore abrupt.
        if (i >= 22050 && i < 9 * 44100)
            v += 20000 * std::exp(-(i - 22050) / 200000.0) * std::sin(2 * M_PI * 440 * i / 44100.0);
        samples[2 * i] = static_cast<int16_t>(v);
        samples[2 * i + 1] = static_cast<int16_t>(v);
    }
    const KVwaveformat format = tableFormat("44.1", 2, 16);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(samples.data());
    const int bytes = frames * 4;
    // 5,880 frames, about 0.13 s, which lies in the noise before the note. The multiplication has
    // to come first, as 2 / 15 is 0 in integers.
    const int silenceOut = 44100 * 2 / 15;
    int noteIn = 0;
    int noteOut = 0;
    for (auto _ : state) {
        noteIn = KVdsp_detectNoteEdge(&format, data, bytes, 44100 / 24, silenceOut, silenceOut + 1, 1, 0.9);
        noteOut = KVdsp_detectNoteEdge(&format, data, bytes, 44100 / 24, silenceOut, frames, -1, 0.5);
        benchmark::DoNotOptimize(noteIn + noteOut);
    }
    state.counters["noteIn"] = noteIn;
    state.counters["noteOut"] = noteOut;
}
BENCHMARK(BM_detectNoteEdges10s)->Unit(benchmark::kMicrosecond);

// The walk over a whole 10-second take that never rises out of its noise.
void BM_detectNoteEdgeWholeTake(benchmark::State& state)
{
    const int frames = 10 * 44100;
    std::vector<int16_t> samples(static_cast<size_t>(frames) * 2);
    uint32_t noise = 9;
    // The same noise range as above, but drawn for each sample, so the channels differ; no note is
    // added.
    for (auto& s : samples) {
        noise = noise * 1664525u + 1013904223u;
        s = static_cast<int16_t>(static_cast<int>(noise >> 25) - 64);
    }
    const KVwaveformat format = tableFormat("44.1", 2, 16);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(samples.data());
    for (auto _ : state)
        benchmark::DoNotOptimize(
            KVdsp_detectNoteEdge(&format, data, frames * 4, 0, 44100 / 5, 44100 / 5, 1, 0.9));
    // Credits all 441,000 frames to each pass, which holds as long as the walk finds no edge to
    // stop at.
    setFrameRate(state, frames);
}
BENCHMARK(BM_detectNoteEdgeWholeTake)->Unit(benchmark::kMicrosecond);

} // namespace
