// Key WAV files: a 60-second 48 kHz 24-bit stereo take written and read by our
// WAV functions, and the same write and read done by libsndfile in the same
// run for comparison. Our writer goes through the temporary-file-and-rename
// path with fsync; the libsndfile write is shown with and without an fsync.
// The reads are also timed in turn within one benchmark, which reports our
// time as a ratio to libsndfile's.
#include "kv_filesystem.h"
#include "kv_records.h"
#include "kv_util.h"
#include "kv_wav.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_pairs.h"

namespace {

const int kFrames = 60 * 48000;

KVwaveformat takeFormat()
{
    KVwaveformat format;
    KVwav_formatFromName("48KHz, Stereo, 24bit", &format);
    return format;
}

const std::vector<uint8_t>& takeData()
{
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> d(static_cast<size_t>(kFrames) * 6);
        uint32_t x = 2463534242u;
        for (uint8_t& b : d) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = static_cast<uint8_t>(x);
        }
        return d;
    }();
    return data;
}

QTemporaryDir& benchFolder()
{
    static QTemporaryDir dir;
    return dir;
}

std::string benchPath(const char* name)
{
    return (benchFolder().path() + "/" + name).toStdString();
}

// The take on disk once, for the readers.
const std::string& takeFile()
{
    static const std::string path = [] {
        const std::string p = benchPath("take.wav");
        const KVwaveformat format = takeFormat();
        char error[KV_MSG_SIZE];
        KVwav_writeFile(p.c_str(), &format, takeData().data(), static_cast<uint32_t>(takeData().size()),
                        nullptr, 0, nullptr, 0, error);
        return p;
    }();
    return path;
}

void sndfileWrite(const std::string& path, bool sync)
{
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    sf_write_raw(file, takeData().data(), static_cast<sf_count_t>(takeData().size()));
    sf_close(file);
    if (sync) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        ::fsync(fd);
        ::close(fd);
    }
}

// One read of the take by each reader into a new buffer (malloc, not
// cleared, as ours allocates); false with the reason in error.
bool readOurs(const std::string& path, char* error)
{
    KVwaveformat format;
    uint8_t* data = nullptr;
    int32_t bytes = 0;
    const bool ok = KVwav_readData(path.c_str(), &format, &data, &bytes, error) != 0;
    kvBenchKeep(data);
    KVutil_freeAndNull(&data);
    return ok;
}

bool readLibsndfile(const std::string& path, char* error)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    const size_t bytes = static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels) * 3;
    auto* data = static_cast<uint8_t*>(std::malloc(bytes));
    const bool ok = sf_read_raw(file, data, static_cast<sf_count_t>(bytes)) == static_cast<sf_count_t>(bytes);
    if (!ok)
        KVutil_copyText(error, KV_MSG_SIZE, "libsndfile read short");
    kvBenchKeep(data);
    std::free(data);
    sf_close(file);
    return ok;
}

} // namespace

static void BM_keyWavWrite_Kestrelvane(benchmark::State& state)
{
    const KVwaveformat format = takeFormat();
    const std::string path = benchPath("written.wav");
    char error[KV_MSG_SIZE];
    for (auto _ : state)
        if (!KVwav_writeFile(path.c_str(), &format, takeData().data(), static_cast<uint32_t>(takeData().size()),
                             nullptr, 0, nullptr, 0, error))
            state.SkipWithError(error);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(takeData().size()));
}
BENCHMARK(BM_keyWavWrite_Kestrelvane)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_keyWavWrite_Libsndfile(benchmark::State& state)
{
    const std::string path = benchPath("sndfile.wav");
    for (auto _ : state)
        sndfileWrite(path, false);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(takeData().size()));
}
BENCHMARK(BM_keyWavWrite_Libsndfile)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_keyWavWrite_LibsndfileWithFsync(benchmark::State& state)
{
    const std::string path = benchPath("sndfile.wav");
    for (auto _ : state)
        sndfileWrite(path, true);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(takeData().size()));
}
BENCHMARK(BM_keyWavWrite_LibsndfileWithFsync)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_keyWavRead_Kestrelvane(benchmark::State& state)
{
    const std::string& path = takeFile();
    char error[KV_MSG_SIZE];
    for (auto _ : state)
        if (!readOurs(path, error))
            state.SkipWithError(error);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(takeData().size()));
}
BENCHMARK(BM_keyWavRead_Kestrelvane)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_keyWavRead_Libsndfile(benchmark::State& state)
{
    const std::string& path = takeFile();
    char error[KV_MSG_SIZE];
    for (auto _ : state)
        if (!readLibsndfile(path, error))
            state.SkipWithError(error);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(takeData().size()));
}
BENCHMARK(BM_keyWavRead_Libsndfile)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both readers in turn on the same cached file, each iteration timing one read
// of each, which goes first alternating: the ratio ours / libsndfile's of one
// run (goal: at most 1). The time shown is ours.
static void BM_keyWavRead_VsLibsndfile(benchmark::State& state)
{
    const std::string& path = takeFile();
    char error[KV_MSG_SIZE];
    double ours = 0.0;
    double theirs = 0.0;
    bool oursFirst = true;
    auto timed = [&](bool (*read)(const std::string&, char*)) {
        const auto start = std::chrono::steady_clock::now();
        if (!read(path, error))
            state.SkipWithError(error);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    for (auto _ : state) {
        double mine = 0.0;
        if (oursFirst) {
            mine = timed(readOurs);
            theirs += timed(readLibsndfile);
        } else {
            theirs += timed(readLibsndfile);
            mine = timed(readOurs);
        }
        oursFirst = !oursFirst;
        ours += mine;
        state.SetIterationTime(mine);
    }
    state.counters["ours_per_libsndfile"] = theirs > 0.0 ? ours / theirs : 0.0;
}
BENCHMARK(BM_keyWavRead_VsLibsndfile)->Unit(benchmark::kMillisecond)->UseManualTime();

// Both writers in turn, each iteration timing one write of each, which goes
// first alternating, so the figures hold while the machine's speed drifts;
// each counter is the median of the iterations' own figures. sync false:
// neither syncs (our safe writer's syncs switched off, which makes its folder
// sync a no-op too; goal: at most 1.0x). sync true: both sync their file,
// and ours its folder too (goal: at most the folder's sync above
// libsndfile's time). Our write is timed in the two halves KVwav_writeFile
// runs, so that our own folder sync, the one that commits the rename, is
// known (ours_folder_sync_ms), and what is left above libsndfile without it
// is beyond_folder_sync_ms (goal: at most 0). folder_sync_ms is a sync of the
// folder right after libsndfile's write, when it holds no change: the
// device's flush alone, less than a sync that has a rename to commit.
// freshFile false: each write replaces the file the writer wrote last time,
// libsndfile by truncating it in place and reusing the memory it just freed,
// ours by a new file renamed over it, whose memory is taken before the old
// file's is freed. freshFile true: both files removed before each write
// (untimed), so each writer makes a new file and the pair times the writers'
// own work alike. The time shown is ours.
static void pairedWrites(benchmark::State& state, bool sync, bool freshFile)
{
    const KVwaveformat format = takeFormat();
    const std::string ourPath = benchPath("paired_ours.wav");
    const std::string theirPath = benchPath("paired_sndfile.wav");
    const std::string folder = benchFolder().path().toStdString();
    char error[KV_MSG_SIZE];
    using Clock = std::chrono::steady_clock;
    auto seconds = [](Clock::time_point start) {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    double ourFolderSync = 0.0;
    auto writeOurs = [&] {
        if (freshFile)
            ::unlink(ourPath.c_str());
        // KVwav_writeFile's own steps: staged, committed, the folder synced.
        const auto start = Clock::now();
        KVsafeFile out;
        if (!KVwav_stageFile(&out, ourPath.c_str(), &format, takeData().data(),
                             static_cast<uint32_t>(takeData().size()), nullptr, 0, nullptr, 0, error) ||
            !KVwav_commitStaged(&out, ourPath.c_str(), false, error))
            state.SkipWithError(error);
        const auto folderStart = Clock::now();
        std::string reason;
        if (!KVutil_syncFolder(folder, &reason))
            state.SkipWithError(reason.c_str());
        ourFolderSync = seconds(folderStart);
        return seconds(start);
    };
    double folderSync = 0.0;
    auto writeTheirs = [&] {
        if (freshFile)
            ::unlink(theirPath.c_str());
        auto start = Clock::now();
        sndfileWrite(theirPath, sync);
        const double theirs = seconds(start);
        if (sync) {
            start = Clock::now();
            std::string reason;
            KVutil_syncFolder(folder, &reason);
            folderSync = seconds(start);
        }
        return theirs;
    };
    KVsafeFile_setSyncing(sync);
    // The take made before the first pair, and both files there, so that
    // every timed write that replaces one finds it.
    writeOurs();
    writeTheirs();
    std::vector<double> ratio, difference, beyond, ourFolder, theirFolder;
    bool oursFirst = true;
    for (auto _ : state) {
        double ours = 0.0;
        double theirs = 0.0;
        if (oursFirst) {
            ours = writeOurs();
            theirs = writeTheirs();
        } else {
            theirs = writeTheirs();
            ours = writeOurs();
        }
        oursFirst = !oursFirst;
        ratio.push_back(theirs > 0.0 ? ours / theirs : 0.0);
        difference.push_back((ours - theirs) * 1000.0);
        beyond.push_back((ours - ourFolderSync - theirs) * 1000.0);
        ourFolder.push_back(ourFolderSync * 1000.0);
        theirFolder.push_back(folderSync * 1000.0);
        state.SetIterationTime(ours);
    }
    KVsafeFile_setSyncing(true);
    state.counters["ours_per_libsndfile"] = KVbenchPairs::median(ratio);
    state.counters["ours_minus_libsndfile_ms"] = KVbenchPairs::median(difference);
    if (sync) {
        state.counters["folder_sync_ms"] = KVbenchPairs::median(theirFolder);
        state.counters["ours_folder_sync_ms"] = KVbenchPairs::median(ourFolder);
        state.counters["beyond_folder_sync_ms"] = KVbenchPairs::median(beyond);
    }
}

// Argument: whether both sync. Each write replaces the file written before.
static void BM_keyWavWrite_VsLibsndfile(benchmark::State& state)
{
    pairedWrites(state, state.range(0) != 0, false);
}
BENCHMARK(BM_keyWavWrite_VsLibsndfile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

// The same pairs, each write making a new file.
static void BM_keyWavWrite_NewFileVsLibsndfile(benchmark::State& state)
{
    pairedWrites(state, state.range(0) != 0, true);
}
BENCHMARK(BM_keyWavWrite_NewFileVsLibsndfile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();
