#include "kv_filesystem.h"
#include "kv_util.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <vector>

// Level conversion as the meters and the level analysis use it.
static void BM_linearToDb(benchmark::State& state)
{
    double x = 1e-7;
    for (auto _ : state) {
        benchmark::DoNotOptimize(KVutil_linearToDb(x));
        x = x * 1.0001 + 1e-9;
        if (x > 1.0)
            x = 1e-7;
    }
}
BENCHMARK(BM_linearToDb);

// A whole-file write through the temporary-file-and-rename path, the way every
// WAV, project and export file is written.
static void BM_safeWriteFile(benchmark::State& state)
{
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/take.bin").toStdString();
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5A);
    char message[1024];
    for (auto _ : state)
        KVutil_writeWholeFile(path.c_str(), data.data(), data.size(), message, sizeof message);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_safeWriteFile)->Arg(1 << 16)->Arg(1 << 22);
