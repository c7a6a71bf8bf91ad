/*
 * Spreads numbered jobs over worker threads, and finds the note, loop and crossfade markers of a
 * key from its WAV file. Both runners have workers take the next number under a mutex and work
 * with it unlocked, while the calling thread handles progress or results and joins them before
 * returning. For detection, KVauto_settingsFor first expresses the record settings or a loaded key
 * as percentages, and KVauto_detectKey then turns these into frames of the key at hand, whatever
 * its length.
 */
#include "kv_batch.h"

#include "kv_dsp.h"
#include "kv_job.h"
#include "kv_keyfiles.h"
#include "kv_keysample.h"
#include "kv_util.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Each thread holds its own copy of `work`, but the lambdas passed in refer to locals of the
// runner, so the pool has to be joined before the runner returns. An exception that leaves `work`
// would end the program.
std::vector<std::thread> startWorkers(int count, const std::function<void()>& work)
{
    std::vector<std::thread> pool;
    pool.reserve(static_cast<size_t>(count));
    // The workers belong to the caller's job: its cancel token reaches them too.
    KVjob* job = KVjob::current();
    for (int w = 0; w < count; ++w)
        pool.emplace_back([job, work] {
            KVjobScope scope(job);
            work();
        });
    return pool;
}

void joinWorkers(std::vector<std::thread>* pool)
{
    for (std::thread& t : *pool)
        t.join();
}

} // namespace

int KVbatch_threadCount()
{
    // hardware_concurrency may return 0 when the number is unknown.
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Returns the number of jobs finished, which after a stop includes those that were still in hand.
// Progress gets 1, 2, 3 and so on, a count and not a job number, since jobs may finish in any
// order.
int KVbatch_run(int count, const std::function<void(int)>& job, const std::function<bool(int)>& progress,
                int threads)
{
    if (count <= 0)
        return 0;
    const int workers = std::min(count, threads > 0 ? threads : KVbatch_threadCount());
    std::mutex lock;
    std::condition_variable changed;
    int next = 0;
    int finished = 0;
    int acknowledged = 0; // finished jobs whose progress call said go on
    bool stop = false;
    int running = workers;

    // A job starts only while fewer than `workers` finished jobs wait for
    // their progress call, so a stop takes effect after the jobs in hand.
    auto work = [&] {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            // With 4 workers, jobs 0 to 3 start at once; job 4 waits until the first progress call
            // has said go on and acknowledged is 1.
            changed.wait(guard, [&] { return stop || next >= count || next < acknowledged + workers; });
            if (stop || next >= count)
                break;
            const int i = next++;
            guard.unlock();
            job(i);
            guard.lock();
            ++finished;
            changed.notify_all();
        }
        // Counted down under the lock: at 0 no further job can finish, and the calling thread may
        // leave its wait.
        --running;
        changed.notify_all();
    };
    std::vector<std::thread> pool = startWorkers(workers, work);

    // Progress on the calling thread, where the listener lives.
    int reported = 0;
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        changed.wait(guard, [&] { return finished > reported || running == 0; });
        // Several jobs may finish during one progress call; each still gets its own call. The lock
        // is released around it so that a slow listener doesn't hold up the workers.
        while (reported < finished) {
            ++reported;
            guard.unlock();
            const bool goOn = !progress || progress(reported);
            guard.lock();
            if (goOn)
                acknowledged = reported;
            else
                stop = true;
            changed.notify_all();
        }
        if (running == 0 && reported == finished)
            break;
    }
    guard.unlock();
    joinWorkers(&pool);
    return finished;
}

// Jobs are produced in parallel but consumed in order on the calling thread. Job i starts only
// when job i - slotCount is through, so its slot is free: with 3 slots and 2 jobs consumed, job 4
// may take slot 1, which job 1 has left. The result counts the job whose consume asked to stop,
// but not one that admit refused.
int KVbatch_runInOrder(int count, int slotCount, const std::function<void(int, int)>& produce,
                       const std::function<bool(int)>& admit, const std::function<bool(int, int)>& consume,
                       int threads)
{
    if (count <= 0)
        return 0;
    slotCount = std::max(1, slotCount);
    const int workers = std::min(count, threads > 0 ? threads : KVbatch_threadCount());
    std::mutex lock;
    std::condition_variable slotFreed; // workers wait for a slot
    std::condition_variable jobDone;   // the calling thread waits for its next job
    int next = 0;     // the next job a worker takes
    int consumed = 0; // jobs 0 .. consumed - 1 are through
    int awaited = -1; // the job the calling thread waits for
    bool stop = false;
    std::vector<int> produced(static_cast<size_t>(slotCount), -1); // the job each slot holds, once produced

    auto work = [&] {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            slotFreed.wait(guard, [&] { return stop || next >= count || next < consumed + slotCount; });
            if (stop || next >= count)
                break;
            const int i = next++;
            guard.unlock();
            produce(i, i % slotCount);
            guard.lock();
            // Recorded under the lock, which also makes the slot's content visible to the calling
            // thread when it finds its job here.
            produced[static_cast<size_t>(i % slotCount)] = i;
            // No wake-up is missed: awaited is set under the same lock under which the calling
            // thread then checks the slot.
            if (i == awaited)
                jobDone.notify_one();
        }
    };
    std::vector<std::thread> pool = startWorkers(workers, work);

    for (int i = 0; i < count; ++i) {
        // Asked before the wait, when the job may already be running or done. After a refusal,
        // jobs produced but not consumed stay in their slots.
        if (!admit(i))
            break;
        {
            std::unique_lock<std::mutex> guard(lock);
            awaited = i;
            jobDone.wait(guard, [&] { return produced[static_cast<size_t>(i % slotCount)] == i; });
        }
        const bool goOn = consume(i, i % slotCount);
        {
            std::lock_guard<std::mutex> guard(lock);
            consumed = i + 1;
        }
        // One slot is free: one more job may start.
        slotFreed.notify_one();
        if (!goOn)
            break;
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        // Needed on an early exit: workers waiting for a slot would otherwise never wake, and the
        // join would hang.
        stop = true;
    }
    slotFreed.notify_all();
    joinWorkers(&pool);
    return consumed;
}

// ---------------------------------------------------------------------------
// Automatic detection

bool KVauto_settingsFor(const KVmsl* multisample, const KVmsl_key* loadedKey, uint32_t loadedRate,
                        KVautoSettings* s)
{
    const KVrecordsettings& rs = multisample->recordsettings;
    s->sensitivityIn = rs.thresPrecisionIn;
    s->sensitivityOut = rs.thresPrecisionOut;
    s->fromLoadedKey = loadedKey != nullptr;
    s->loadedRate = loadedRate;
    if (loadedKey) {
        s->loadedSilenceIn = loadedKey->Silence_In;
        s->loadedSilenceOut = loadedKey->Silence_Out;
        s->loadedNoteFrames = loadedKey->Note_Out - loadedKey->Note_In;
    }
    if (!loadedKey) {
        s->clickPop = rs.clickpopred;
        s->zeroCrossing = rs.zerocrossing;
        // autoLoop has to be set by the caller beforehand. With it on, a recorded mode of 0
        // becomes 1, the mode in which KVauto_detectKey searches for the loop end.
        s->loopMode = rs.autoloop == 0 && s->autoLoop ? 1 : rs.autoloop;
        s->loopStart = rs.loopstart;
        s->searchStart = rs.loopoutsearchstart;
        s->searchEnd = 100.0;
        s->window = rs.loopsearchlength;
        s->xfade1 = rs.xfadelength;
        s->xfade2 = rs.bfxfadelength;
        std::memcpy(s->curve1, rs.xfadetype, sizeof s->curve1);
        std::memcpy(s->curve2, rs.bfxfadetype, sizeof s->curve2);
        s->curve1[sizeof s->curve1 - 1] = s->curve2[sizeof s->curve2 - 1] = '\0';
        return true;
    }
    // Both ends belong to the range, hence the + 1, and the sums are done in double so that they
    // can't overflow. A note from 1000 to 10999 has n = 10000, and a Loop_In of 3500 becomes 25
    // percent.
    const double n = static_cast<double>(loadedKey->Note_Out) - loadedKey->Note_In + 1.0;
    const double l = static_cast<double>(loadedKey->Loop_Out) - loadedKey->Loop_In + 1.0;
    // Inverted or empty markers would give infinite or negative percentages.
    if (n < 2.0 || l < 2.0)
        return false;
    s->clickPop = loadedKey->clickPop;
    s->zeroCrossing = loadedKey->zeroCrossing;
    s->loopMode = loadedKey->loopMode;
    s->loopStart = (loadedKey->Loop_In - loadedKey->Note_In) * 100.0 / n;
    s->searchStart = (loadedKey->LoopSearch_In - loadedKey->Note_In) * 100.0 / n;
    s->searchEnd = (loadedKey->LoopSearch_Out - loadedKey->Note_In) * 100.0 / n;
    s->window = std::min(10.0, std::max(0.1, loadedKey->LoopSearch_Len * 100.0 / n));
    // Crossfades are percentages of the loop, not of the note, matching how KVauto_detectKey
    // applies them.
    s->xfade1 = loadedKey->xfadeLength * 100.0 / l;
    s->xfade2 = loadedKey->bfXfadeLength * 100.0 / l;
    std::snprintf(s->curve1, sizeof s->curve1, "%s", KVdsp_curveName(loadedKey->xfadeCurve));
    std::snprintf(s->curve2, sizeof s->curve2, "%s", KVdsp_curveName(loadedKey->bfXfadeCurve));
    return true;
}

namespace {

// Cuts toward zero, so 2.9 gives 2 and -2.9 gives -2. Converting a double outside the range of
// int32_t is undefined, hence the clamp, and NaN or infinity gives 0.
int32_t truncated(double v)
{
    if (!std::isfinite(v))
        return 0;
    return static_cast<int32_t>(std::max(-2147483647.0, std::min(2147483647.0, std::trunc(v))));
}

uint8_t curveOrDefault(const char* name)
{
    const uint8_t code = KVdsp_curveCode(name);
    return code == KV_CURVE_NONE ? 2 : code;
}

} // namespace

// Each step builds on the one before: silence, note, loop, then crossfades.
int KVauto_detectKey(const KVprj* project, KVmsl* multisample, int key, const KVautoSettings& s, char* error)
{
    if (error)
        error[0] = '\0';
    if (!project || !multisample || key < 0 || key >= KV_KEYS)
        return 0;
    char path[KV_PATH_SIZE * 2];
    KVkey_buildWavPath(project, multisample->name, key, path, sizeof path);
    KVwaveformat format{};
    uint8_t* data = nullptr;
    int32_t bytes = 0;
    if (!KVwav_readData(path, &format, &data, &bytes, error))
        return 0;
    const int frames = format.nBlockAlign ? bytes / format.nBlockAlign : 0;
    // Work goes on in a copy that is stored at the very end, so a file that can't be read leaves
    // the key as it was.
    KVmsl_key k = multisample->keys[key];
    auto zero = [&](int frame, int direction, int mode) {
        return KVdsp_findZeroCrossing(&format, data, bytes, frame, direction, mode);
    };

    k.clickPop = s.clickPop;
    k.zeroCrossing = s.zeroCrossing;
    if (s.copySilence) {
        k.Silence_In = s.loadedSilenceIn;
        k.Silence_Out = s.loadedSilenceOut;
    }
    // Stored note markers that are empty or inverted are detected afresh even when autoNote is
    // off.
    if (s.autoNote || k.Note_In >= k.Note_Out) {
        k.Note_In = KVdsp_detectNoteEdge(&format, data, bytes, k.Silence_In, k.Silence_Out, k.Silence_Out + 1, 1,
                                         s.sensitivityIn);
        k.Note_Out = KVdsp_detectNoteEdge(&format, data, bytes, k.Silence_In, k.Silence_Out, frames, -1,
                                          s.sensitivityOut);
        // Detection found no usable note, so the whole file is taken.
        if (k.Note_In >= k.Note_Out) {
            k.Note_In = 0;
            k.Note_Out = frames - 1;
        }
        if (k.zeroCrossing)
            k.Note_Out = zero(k.Note_Out, -1, 0);
    }
    // Keeps the loaded note's duration, not its frame count: 44100 frames at 44100 Hz become 48000
    // at 48000 Hz. The end stays between Note_In and the last frame, and replaces a detected one.
    if (s.copyNoteLength && s.loadedRate > 0) {
        const double length = static_cast<double>(format.nSamplesPerSec) * s.loadedNoteFrames / s.loadedRate;
        k.Note_Out = std::max(k.Note_In, std::min(frames - 1, k.Note_In + truncated(length)));
        if (k.zeroCrossing)
            k.Note_Out = zero(k.Note_Out, -1, 0);
    }
    if (s.autoLoop) {
        const double d = static_cast<double>(k.Note_Out) - k.Note_In;
        k.loopMode = static_cast<uint8_t>(s.loopMode);
        const int32_t loopIn = k.Note_In + truncated(s.loopStart * d / 100.0);
        k.Loop_In = loopIn;
        k.Loop_Out = k.Note_Out;
        k.LoopSearch_In = k.Note_In + truncated(s.searchStart * d / 100.0);
        k.LoopSearch_Out = s.fromLoadedKey ? k.Note_In + truncated(s.searchEnd * d / 100.0) : k.Note_Out;
        k.LoopSearch_Len = truncated(d * s.window / 100.0);
        k.xfadeCurve = curveOrDefault(s.curve1);
        k.bfXfadeCurve = curveOrDefault(s.curve2);
        if (k.zeroCrossing) {
            k.Loop_In = zero(loopIn, -1, 1);
            // A crossing on both channels may lie far off; then either channel's.
            if (d > 0.0) {
                // The shift is judged relative to loopStart: a start wanted at 25 percent that
                // landed at 22 is 12 percent off, above the limit of 10, so the search is repeated
                // from the original loopIn.
                const double landed = (k.Loop_In - k.Note_In) * 100.0 / d;
                if (std::fabs(s.loopStart - landed) * 100.0 / s.loopStart > 10.0)
                    k.Loop_In = zero(loopIn, -1, 0);
            }
            k.Loop_Out = zero(k.Loop_Out, -1, 0);
        }
        // Mode 2 puts the loop end half a window past the start of the search range, mode 1
        // searches for it and fills the candidates. Other modes keep the end derived from
        // Note_Out.
        if (k.loopMode == 2) {
            k.Loop_Out = k.LoopSearch_In + k.LoopSearch_Len / 2;
            if (k.zeroCrossing)
                k.Loop_Out = zero(k.Loop_Out, 0, 0);
        } else if (k.loopMode == 1) {
            k.Loop_Out = KVdsp_searchLoopOut(&format, data, bytes, k.Loop_In, k.LoopSearch_In, k.LoopSearch_Out,
                                             k.LoopSearch_Len, k.loopOutCandidates, KV_LOOP_CANDIDATES,
                                             k.zeroCrossing, 1);
        }
        // Taken only now that both loop ends are final: 10 percent of a loop of 8000 frames gives
        // a crossfade of 800.
        const double loop = static_cast<double>(k.Loop_Out) - k.Loop_In;
        k.xfadeLength = truncated(s.xfade1 * loop / 100.0);
        k.bfXfadeLength = truncated(s.xfade2 * loop / 100.0);
    }
    if (s.releaseOff)
        k.releaseEnabled = 0;
    // Comes last because markers copied from a loaded key may lie beyond the end of this file.
    KVkey_clampMarkers(&k, frames);
    KVutil_freeAndNull(&data);
    multisample->keys[key] = k;
    return 1;
}
