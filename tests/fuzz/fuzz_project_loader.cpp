// Fuzz target: project file contents of any shape must be read or refused
// without a crash, an overrun or a huge allocation, and whatever is read must
// survive a save and a second read unchanged.
#include "kv_init.h"
#include "kv_prefs.h"
#include "kv_projectfile.h"
#include "kv_projects.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        KVinit_setFolders("/nonexistent-app", "/nonexistent-data");
        KVprefs_reset();
        KVprefs_setDefaults();
        g_audioInCount = 3;
        return KVprj_allocateArray() != nullptr;
    }();
    if (!ready)
        std::abort();
    KVprj_reset();
    if (KVprj_create().failed)
        std::abort();
    KVprj* project = KVprj_current();
    std::strcpy(project->name, "Fuzz");
    std::strcpy(project->folder, "/nonexistent-folder");
    if (KVprj_readContents(project, data, size)) {
        if (project->multisampleCount < 0 || project->multisampleCount > 128)
            std::abort();
        const std::vector<uint8_t> saved = KVprj_serialize(project);
        if (KVprj_create().failed)
            std::abort();
        KVprj* again = KVprj_current();
        std::strcpy(again->name, "Fuzz");
        std::strcpy(again->folder, "/nonexistent-folder");
        if (!KVprj_readContents(again, saved.data(), saved.size()))
            std::abort();
        if (KVprj_serialize(again) != saved)
            std::abort();
    }
    return 0;
}
