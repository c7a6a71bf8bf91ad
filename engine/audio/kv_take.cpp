// Take saving and analysis.
#include "kv_take.h"

#include "kv_dsp.h"
#include "kv_dsp_pcm.h"
#include "kv_filesystem.h"
#include "kv_keyfiles.h"
#include "kv_keysample.h"
#include "kv_util.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>

KVtake KVtake_prepare(KVaudiosegment* recordBuffer)
{
    KVtake take{};
    KVaudio_waveformatFromParams(&take.format, recordBuffer->params);
    take.data = recordBuffer->data;
    const int64_t sampleBytes = recordBuffer->params.bitsPerSample / 8;
    const int64_t frameBytes = sampleBytes * recordBuffer->params.numberOfChannels;
    const int64_t captured = recordBuffer->position > 0 ? recordBuffer->position : 0;
    int64_t bytes = frameBytes * (captured + 1);
    if (bytes > recordBuffer->bytes)
        bytes = recordBuffer->bytes;
    if (!take.data || frameBytes <= 0 || bytes < 0)
        bytes = 0;
    // The buffer is reused from take to take without being cleared.
    const int64_t extra = frameBytes * captured;
    if (extra + frameBytes <= bytes)
        std::memset(take.data + extra, sampleBytes == 1 ? 0x80 : 0, static_cast<size_t>(frameBytes));
    take.bytes = static_cast<int32_t>(bytes);
    take.frames = take.format.nBlockAlign ? take.bytes / take.format.nBlockAlign : 0;
    return take;
}

// The signed value of the take's sample at byte `at` (8-bit data is
// unsigned here, as in the file).
static int64_t sampleAt(const KVtake& take, int64_t at)
{
    const int bits = take.format.wBitsPerSample;
    if (bits == 32) {
        int32_t s;
        std::memcpy(&s, take.data + at, 4);
        return s;
    }
    return KVdsp_sampleValue(take.data + at, bits);
}

// The largest magnitude of frames first..last-1 over every channel, 0..1 of
// 2^(bits-1).
static double peakOf(const KVtake& take, int32_t first, int32_t last)
{
    const int bits = take.format.wBitsPerSample;
    const int bytes = bits / 8;
    const int align = take.format.nBlockAlign;
    if (!take.data || bytes <= 0 || align <= 0)
        return 0.0;
    first = first < 0 ? 0 : first;
    last = last > take.frames ? take.frames : last;
    int64_t largest = 0;
    for (int64_t i = static_cast<int64_t>(first) * align; i < static_cast<int64_t>(last) * align; i += bytes) {
        int64_t v = sampleAt(take, i);
        v = v < 0 ? -v : v;
        largest = v > largest ? v : largest;
    }
    return static_cast<double>(largest) / std::ldexp(1.0, bits - 1);
}

KVtakeSignal KVtake_checkSignal(const KVtake& take, int32_t noteOnFrame)
{
    KVtakeSignal signal;
    const int32_t noteOn = noteOnFrame < 0 ? 0 : (noteOnFrame > take.frames ? take.frames : noteOnFrame);
    signal.leadInPeak = peakOf(take, 0, noteOn);
    signal.notePeak = peakOf(take, noteOn, take.frames);
    const double floor = std::pow(10.0, KV_TAKE_SIGNAL_FLOOR_DB / 20.0);
    const double margin = std::pow(10.0, KV_TAKE_SIGNAL_MARGIN_DB / 20.0);
    signal.hasSignal = signal.notePeak >= floor && signal.notePeak >= signal.leadInPeak * margin;
    return signal;
}

// Whether any channel of frames first..first+count-1 strays from the middle
// of its range by the signal floor or more.
static bool signalMoves(const KVtake& take, int32_t first, int32_t count)
{
    const int bytes = take.format.wBitsPerSample / 8;
    const int align = take.format.nBlockAlign;
    const double floor = std::pow(10.0, KV_TAKE_SIGNAL_FLOOR_DB / 20.0) * std::ldexp(1.0, take.format.wBitsPerSample - 1);
    for (int c = 0; c < align / bytes; c++) {
        int64_t low = INT64_MAX, high = INT64_MIN;
        for (int64_t f = first; f < static_cast<int64_t>(first) + count; f++) {
            const int64_t v = sampleAt(take, f * align + c * bytes);
            low = v < low ? v : low;
            high = v > high ? v : high;
        }
        if (static_cast<double>(high - low) / 2.0 >= floor)
            return true;
    }
    return false;
}

// The first period near the reported xruns that repeats the one before it
// exactly while the signal moves; -1 when there is none.
static int32_t findStalePeriod(const KVtake& take, const KVtakeXruns& xruns)
{
    const int64_t period = xruns.periodFrames;
    const int bytes = take.format.wBitsPerSample / 8;
    const int align = take.format.nBlockAlign;
    if (xruns.count <= 0 || period <= 0 || !take.data || bytes <= 0 || align <= 0)
        return -1;
    const int64_t reach = KV_TAKE_XRUN_REACH_PERIODS * period;
    const int64_t from = std::max<int64_t>(period, xruns.firstFrame - reach);
    const int64_t to = std::min<int64_t>(take.frames, static_cast<int64_t>(xruns.lastFrame) + period + reach);
    // Frames that equal the frame a period before them, in a row: once a
    // period's worth, the period they end repeats the one before it. The
    // signal is periodic over the whole row, so every period in it holds the
    // same samples, and whether it moves is asked once per row.
    int64_t row = 0;
    for (int64_t f = from; f < to; f++) {
        if (std::memcmp(take.data + f * align, take.data + (f - period) * align, static_cast<size_t>(align)) != 0) {
            row = 0;
            continue;
        }
        if (++row != period)
            continue;
        const int32_t first = static_cast<int32_t>(f - period + 1);
        if (signalMoves(take, first, static_cast<int32_t>(period)))
            return first;
    }
    return -1;
}

// Whether a buffer of the take's input began at `frame`, by the record of
// its cycles (without one: every period from frame 0 on).
static bool onCycleBoundary(const KVtakeCycles& cycles, int32_t periodFrames, int64_t frame)
{
    if (cycles.count <= 0)
        return periodFrames > 0 && frame >= 0 && frame % periodFrames == 0;
    if (frame >= cycles.knownUntil)
        return false;
    int32_t run = 0;
    while (run + 1 < cycles.count && cycles.runs[run + 1].firstFrame <= frame)
        run++;
    const int64_t length = cycles.runs[run].frames;
    if (length <= 0)
        return false;
    const int64_t offset = (frame - cycles.runs[run].firstFrame) % length;
    return offset == 0;
}

namespace {

// Zeros on the take's cycle boundaries in whole buffers.
struct CycleZeros {
    int32_t first = -1; // the run of zeros
    int32_t frames = 0;
    int32_t cycleFrame = -1; // the boundary the buffers begin at
    int32_t cycleFrames = 0; // to the one they end at
};

} // namespace

// The whole buffers of the input that the zeros first..end-1 fill: a run
// that begins on a boundary, or a few frames before one, and ends on
// another, or a few frames after it.
static bool fillsWholeBuffers(const KVtakeArrival& arrival, int64_t first, int64_t end, CycleZeros* zeros)
{
    int64_t begins = -1, ends = -1;
    for (int64_t d = 0; d <= KV_TAKE_ZERO_BOUNDARY_FRAMES && begins < 0 && first + d < end; d++) {
        if (onCycleBoundary(arrival.cycles, arrival.periodFrames, first + d))
            begins = first + d;
    }
    for (int64_t d = 0; d <= KV_TAKE_ZERO_BOUNDARY_FRAMES && ends < 0 && end - d > first; d++) {
        if (onCycleBoundary(arrival.cycles, arrival.periodFrames, end - d))
            ends = end - d;
    }
    if (begins < 0 || ends <= begins)
        return false;
    zeros->first = static_cast<int32_t>(first);
    zeros->frames = static_cast<int32_t>(end - first);
    zeros->cycleFrame = static_cast<int32_t>(begins);
    zeros->cycleFrames = static_cast<int32_t>(ends - begins);
    return true;
}

// Whether an earlier take of the key held the zeros at the same place.
static bool heardBefore(const KVtake& take, const KVtakeArrival& arrival, const CycleZeros& zeros)
{
    const int64_t reach = std::max<int64_t>(
        arrival.periodFrames, std::llround(KV_TAKE_ZERO_SAME_PLACE_SECONDS * take.format.nSamplesPerSec));
    const int64_t place = static_cast<int64_t>(zeros.first) - arrival.noteOnFrame;
    for (const KVtakeZeros& earlier : arrival.earlierZeros) {
        if (std::llabs(place - earlier.afterNoteOn) <= reach
            && std::llabs(static_cast<int64_t>(zeros.frames) - earlier.frames) <= 2 * KV_TAKE_ZERO_BOUNDARY_FRAMES)
            return true;
    }
    return false;
}

// The runs of exact zeros in every channel from the note-on on that fill
// whole buffers of the input, with sounding signal on both sides (see
// KV_TAKE_ZERO_EDGE_DB): the first that no earlier take held at its place,
// and each of those in `unheard`; `own` gets the first that an earlier take
// held there.
static CycleZeros findLostZeros(const KVtake& take, const KVtakeArrival& arrival, CycleZeros* own,
                                std::vector<KVtakeZeros>* unheard)
{
    CycleZeros found;
    const int bits = take.format.wBitsPerSample;
    const int bytes = bits / 8;
    const int align = take.format.nBlockAlign;
    if (arrival.periodFrames <= 0 || !take.data || bytes <= 0 || align <= 0)
        return found;
    const double edge = std::pow(10.0, KV_TAKE_ZERO_EDGE_DB / 20.0);
    auto zero = [&](int64_t f) {
        for (int64_t at = f * align; at < (f + 1) * align; at += bytes) {
            if (sampleAt(take, at) != 0)
                return false;
        }
        return true;
    };
    auto sounding = [&](int64_t first, int64_t end) {
        return first > 0
            && peakOf(take, static_cast<int32_t>(std::max<int64_t>(0, first - KV_TAKE_ZERO_EDGE_FRAMES)),
                      static_cast<int32_t>(first)) >= edge
            && peakOf(take, static_cast<int32_t>(end), static_cast<int32_t>(end + KV_TAKE_ZERO_EDGE_FRAMES)) >= edge;
    };
    int64_t run = -1; // the first frame of the zeros in a row, -1: none
    for (int64_t f = std::max<int32_t>(arrival.noteOnFrame, 0); f < take.frames; f++) {
        if (zero(f)) {
            if (run < 0)
                run = f;
            continue;
        }
        CycleZeros zeros;
        if (run >= 0 && fillsWholeBuffers(arrival, run, f, &zeros) && sounding(run, f)) {
            if (heardBefore(take, arrival, zeros)) {
                if (own->first < 0)
                    *own = zeros;
            } else {
                if (found.first < 0)
                    found = zeros;
                unheard->push_back(KVtakeZeros{zeros.first - arrival.noteOnFrame, zeros.frames});
            }
        }
        run = -1;
    }
    return found;
}

KVtakeArrival KVtake_arrival(int32_t noteOnFrame)
{
    KVtakeArrival arrival;
    arrival.loss = KVaudio_takeLoss();
    arrival.xruns = KVaudio_takeXruns();
    if (noteOnFrame >= 0) {
        arrival.periodFrames = KVaudio_takePeriodFrames();
        arrival.cycles = KVaudio_takeCycles();
        arrival.noteOnFrame = noteOnFrame;
    }
    return arrival;
}

KVtakeWhole KVtake_checkWhole(const KVtake& take, const KVtakeArrival& arrival)
{
    KVtakeWhole whole;
    if (arrival.rendered)
        return whole;
    if (arrival.loss.frames > 0) {
        whole.fault = KVtakeWhole::LostFrames;
        whole.lostFrames = arrival.loss.frames;
        whole.lostSeen = arrival.loss.seen;
        whole.lostAtFrame = arrival.loss.atFrame;
        return whole;
    }
    const int32_t stale = findStalePeriod(take, arrival.xruns);
    if (stale >= 0) {
        whole.fault = KVtakeWhole::StalePeriod;
        whole.staleFrame = stale;
        whole.periodFrames = arrival.xruns.periodFrames;
        return whole;
    }
    CycleZeros own;
    const CycleZeros zeros = findLostZeros(take, arrival, &own, &whole.newZeros);
    whole.ownZeroFrame = own.first;
    whole.ownZeroFrames = own.frames;
    if (zeros.first >= 0) {
        whole.fault = KVtakeWhole::ZeroPeriod;
        whole.zeroFrame = zeros.first;
        whole.zeroFrames = zeros.frames;
        whole.zeroCycleFrame = zeros.cycleFrame;
        whole.zeroCycleFrames = zeros.cycleFrames;
        whole.periodFrames = arrival.periodFrames;
    }
    return whole;
}

int KVtake_write(const KVprj* project, const KVmsl* multisample, int key, const KVtake& take,
                 char* error)
{
    error[0] = '\0';
    if (!project || !multisample || key < 0 || key >= KV_KEYS) {
        KVutil_copyText(error, KV_MSG_SIZE, "no key to record");
        return 0;
    }
    // The file name cannot hold a separator (see KVutil_fileNamePart), so the
    // folder alone decides where the take goes; an empty one would be the root.
    if (project->datapath[0] == '\0') {
        KVutil_formatText(error, KV_MSG_SIZE, "The project \"%s\" has no data path.", project->name);
        return 0;
    }
    const std::string path = KVkey_samplePath(key, project, multisample->name);
    if (!KVwav_writeFile(path.c_str(), &take.format, take.data, static_cast<uint32_t>(take.bytes), nullptr, 0,
                         nullptr, 0, error))
        return 0;

    KVwaveformat target;
    KVwav_formatFromName(multisample->AudioInFormat, &target);
    // Only a change of channels or depth keeps every frame where the markers
    // found it; a take at another rate stays as captured.
    if (target.nSamplesPerSec == take.format.nSamplesPerSec
        && (target.nChannels != take.format.nChannels || target.wBitsPerSample != take.format.wBitsPerSample))
        KVwav_convertFile(path.c_str(), &target); // a failure keeps the capture format
    return 1;
}

namespace {

int zeroCrossing(const KVtake& take, int frame, int direction, int bothChannels)
{
    return KVdsp_findZeroCrossing(&take.format, take.data, take.bytes, frame, direction, bothChannels);
}

uint8_t curveCode(const char* name)
{
    const uint8_t code = KVdsp_curveCode(name);
    return code == KV_CURVE_NONE ? uint8_t{KV_DEFAULT_CURVE} : code;
}

// Frames as a double, saturated to what a marker can hold; no number at all
// gives 0.
int32_t saturatedFrames(double frames)
{
    if (!(frames == frames))
        return 0;
    if (frames >= static_cast<double>(INT32_MAX))
        return INT32_MAX;
    if (frames <= static_cast<double>(INT32_MIN))
        return INT32_MIN;
    return static_cast<int32_t>(frames);
}

int percentOf(int length, double percent)
{
    return saturatedFrames(length * percent / 100.0);
}

// Whether the snapped loop start moved by more than a tenth of the wanted
// percentage. With a wanted 0 % any move counts as infinitely far, and a
// note without length (no achieved percentage) as no move.
bool loopStartMovedTooFar(const KVmsl_key& k, double wanted)
{
    const double noteLength = static_cast<double>(k.Note_Out) - k.Note_In;
    const double moved = static_cast<double>(k.Loop_In) - k.Note_In;
    if (noteLength == 0.0)
        return moved != 0.0;
    const double achieved = moved * 100.0 / noteLength;
    if (wanted == 0.0)
        return achieved != 0.0;
    return std::fabs(wanted - achieved) * 100.0 / wanted > 10.0;
}

} // namespace

void KVtake_analyse(KVmsl_key* k, const KVrecordsettings& s, const KVtake& take, double releaseSeconds,
                    double heldSeconds)
{
    const double rate = take.format.nSamplesPerSec;
    const int frames = take.frames;

    k->hasSample = 1;
    k->name[0] = '\0';
    // The noise floor is measured from 1/24 s to 2/15 s, before the note-on
    // at 0.5 s.
    k->Silence_In = static_cast<int32_t>(rate * 0.041666666666666664);
    k->Silence_Out = static_cast<int32_t>(rate * 0.13333333333333333);
    k->clickPop = s.clickpopred;
    k->zeroCrossing = s.zerocrossing;

    auto detect = [&](int start, int direction, double sensitivity) {
        return KVdsp_detectNoteEdge(&take.format, take.data, take.bytes, k->Silence_In, k->Silence_Out, start,
                                    direction, sensitivity);
    };
    k->Note_In = detect(k->Silence_Out + 1, 1, s.thresPrecisionIn);
    if (releaseSeconds > 0.0) {
        // The note ends where the note-off went out, as heard through the
        // input's latency.
        const int32_t held = saturatedFrames(rate * (heldSeconds - s.latency * 0.001));
        k->Note_Out = saturatedFrames(static_cast<double>(k->Note_In) + held);
        k->releaseEnabled = 0;
        k->Release_In = k->Note_Out;
        k->Release_Out = detect(frames, -1, s.thresPrecisionOut);
    } else {
        k->Note_Out = detect(frames, -1, s.thresPrecisionOut);
        k->releaseEnabled = 0;
        k->Release_In = frames - 1;
        k->Release_Out = frames - 1;
    }
    if (k->Note_In >= k->Note_Out) {
        k->Note_In = 0;
        k->Note_Out = frames - 1;
    }

    k->loopMode = s.autoloop;
    const int length = saturatedFrames(static_cast<double>(k->Note_Out) - k->Note_In);
    k->Loop_In = saturatedFrames(static_cast<double>(k->Note_In) + percentOf(length, s.loopstart));
    k->Loop_Out = k->Note_Out;
    k->LoopSearch_In = saturatedFrames(static_cast<double>(k->Note_In) + percentOf(length, s.loopoutsearchstart));
    k->LoopSearch_Out = k->Note_Out;
    k->LoopSearch_Len = percentOf(length, s.loopsearchlength);
    const int loopLength = saturatedFrames(static_cast<double>(k->Note_Out) - k->Loop_In);
    k->xfadeLength = percentOf(loopLength, s.xfadelength);
    k->bfXfadeLength = percentOf(loopLength, s.bfxfadelength);
    // Settings name the curves; a name that is none of them keeps the default.
    char name[KV_CURVE_NAME_SIZE + 1] = {};
    std::memcpy(name, s.xfadetype, KV_CURVE_NAME_SIZE);
    k->xfadeCurve = curveCode(name);
    std::memcpy(name, s.bfxfadetype, KV_CURVE_NAME_SIZE);
    k->bfXfadeCurve = curveCode(name);

    if (k->zeroCrossing) {
        k->Note_Out = zeroCrossing(take, k->Note_Out, -1, 0);
        k->Release_In = zeroCrossing(take, k->Release_In, -1, 0);
        k->Release_Out = zeroCrossing(take, k->Release_Out, -1, 0);
        // A crossing in both channels at once is cleaner, but may lie far
        // back; then one channel's crossing near the wanted start is taken.
        const int wanted = k->Loop_In;
        k->Loop_In = zeroCrossing(take, wanted, -1, 1);
        if (loopStartMovedTooFar(*k, s.loopstart))
            k->Loop_In = zeroCrossing(take, wanted, -1, 0);
        k->Loop_Out = zeroCrossing(take, k->Loop_Out, -1, 0);
    }
}

double KVtake_loopSearchSeconds(const KVmsl_key& k, const KVtake& take)
{
    const double factor =
        KVdsp_loopSearchTimeFactor(take.format.wBitsPerSample, take.format.nChannels, k.zeroCrossing);
    return KVdsp_loopSearchSeconds(k.LoopSearch_Len, k.LoopSearch_In, k.LoopSearch_Out, factor);
}

void KVtake_placeLoopOut(KVmsl_key* k, const KVtake& take)
{
    // The marker rules below shorten the window to fit the loop.
    const int32_t shortestLoop = std::max<int32_t>(k->LoopSearch_Len, 1);
    if (k->loopMode == KV_LOOP_FORWARD) {
        k->Loop_Out = KVdsp_searchLoopOut(&take.format, take.data, take.bytes, k->Loop_In, k->LoopSearch_In,
                                          k->LoopSearch_Out, k->LoopSearch_Len, k->loopOutCandidates,
                                          KV_LOOP_CANDIDATES, k->zeroCrossing, 1);
    } else if (k->loopMode == KV_LOOP_FORWARD_BACKWARD) {
        k->Loop_Out = k->LoopSearch_In + k->LoopSearch_Len / 2;
        if (k->zeroCrossing)
            k->Loop_Out = zeroCrossing(take, k->Loop_Out, 0, 0);
    }
    k->Cursor = 0;
    KVkey_clampMarkers(k, take.frames);
    if (k->loopMode != KV_LOOP_NONE &&
        static_cast<int64_t>(k->Loop_Out) - k->Loop_In < shortestLoop)
        k->loopMode = KV_LOOP_NONE;
    // The stored view state belongs to the previous take.
    const size_t viewState = offsetof(KVmsl_key, Cursor) + sizeof(k->Cursor);
    std::memset(reinterpret_cast<uint8_t*>(k) + viewState, 0, sizeof(KVmsl_key) - viewState);
}

bool KVtake_loopLeftOff(const KVmsl_key& k, const KVrecordsettings& s)
{
    return s.autoloop != KV_LOOP_NONE && k.loopMode == KV_LOOP_NONE;
}
