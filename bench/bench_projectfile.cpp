// Saving and loading a full project: 128 multisamples of 128 keys each.
#include "kv_init.h"
#include "kv_prefs.h"
#include "kv_projectfile.h"
#include "kv_projects.h"
#include "kv_util.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <string>

namespace {

// A temporary data folder holding one current project of 128 multisamples.
struct FullProject {
    // Removed with the fixture, so each entry into a benchmark builds its project anew in an empty
    // folder.
    QTemporaryDir dir;
    std::string folder;

    FullProject()
    {
        folder = dir.path().toStdString();
        KVinit_setFolders(folder.c_str(), folder.c_str());
        KVprefs_reset();
        KVprefs_setDefaults();
        // The array has to exist before a project is created in it, and the multisamples below go
        // into the project that is then current.
        KVprj_allocateArray();
        KVprj_reset();
        KVprj_create();
        KVprj* project = KVprj_current();
        KVutil_copyText(project->name, "Full");
        for (int m = 0; m < KV_MAX_MULTISAMPLES; ++m) {
            KVmsl_create();
            KVutil_formatText(KVmsl_current()->name, KV_NAME_SIZE, "Layer %d", m + 1);
            // Gives the keys differing values, from 0 for key 0 up in steps of 1000.
            for (int k = 0; k < KV_KEYS; ++k)
                KVmsl_current()->keys[k].Note_Out = 1000 * k;
        }
    }
};

void BM_saveProject128(benchmark::State& state)
{
    FullProject full;
    char message[KV_MSG_SIZE];
    for (auto _ : state) {
        if (!KVprj_saveAs(KVprj_current(), full.folder.c_str(), "Full", message))
            state.SkipWithError(message);
    }
    // The size comes from one serialization made after the timed loop, multiplied by the number of
    // saves.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(
                                KVprj_serialize(KVprj_current()).size()));
}
BENCHMARK(BM_saveProject128)->Unit(benchmark::kMillisecond);

void BM_loadProject128(benchmark::State& state)
{
    FullProject full;
    char message[KV_MSG_SIZE];
    KVprj_saveAs(KVprj_current(), full.folder.c_str(), "Full", message);
    // Dropped from memory once saved, so that the loop starts from the file alone.
    KVprj_deleteCurrent();
    for (auto _ : state) {
        if (KVprj_loadProjects(full.folder.c_str(), {"Full.KVprj"}, true, false, message).size() != 1)
            state.SkipWithError(message);
        // Deleting keeps loaded projects from piling up over the iterations. It happens inside the
        // timed loop, so the figure covers a load and a delete.
        KVprj_deleteCurrent();
    }
}
BENCHMARK(BM_loadProject128)->Unit(benchmark::kMillisecond);

} // namespace
