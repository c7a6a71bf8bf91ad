// Fuzz target: a WAV or AIFF file imported onto a key, as the import dialog
// does. The first byte chooses the kind of file and the import's options, the
// rest is the file. Whatever the file claims, the import ends with the file
// imported, listed as left out with its reason, or refused with a message,
// and an imported key's markers lie inside its file.
#include "kv_fuzz_input.h"
#include "kv_import.h"
#include "kv_keyfiles.h"
#include "kv_keysample.h"
#include "kv_records.h"
#include "kv_util.h"
#include "kv_wav.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The file under a name the import takes by its ending, and that names key 60.
std::string writeInput(const uint8_t* data, size_t size, bool aiff)
{
    const std::string path = KVfuzz_scratchFolder() + (aiff ? "/in c3.aif" : "/in c3.wav");
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || (size > 0 && std::fwrite(data, 1, size, file) != size) || std::fclose(file) != 0)
        std::abort();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t choice = data[0];
    const bool aiff = choice & 1;
    const std::string path = writeInput(data + 1, size - 1, aiff);

    static KVprj* project = static_cast<KVprj*>(std::calloc(1, sizeof(KVprj)));
    std::memset(project, 0, sizeof(KVprj));
    KVutil_copyText(project->name, "Fuzz");
    const std::string folder = KVfuzz_scratchFolder() + "/data";
    KVutil_copyText(project->datapath, folder.c_str());
    project->multisampleCount = 1;
    KVmsl* multisample = &project->multisamples[0];
    KVutil_copyText(multisample->name, "Layer 1");
    multisample->KBrangeIn = 0;
    multisample->KBrangeOut = 127;

    KVimportOptions options;
    const KVimportMode modes[] = {KVimportMode::FileRootKey, KVimportMode::FileNameKey,
                                  KVimportMode::FileRootKeyElseName, KVimportMode::Sequential};
    options.mode = modes[(choice >> 1) & 3];
    options.useFileLoop = choice & 8;
    options.firstKey = 60;
    KVimportOutcome outcome;
    const KVjobOutcome result =
        KVimport_run(project, KVimport_batchesOf({QString::fromStdString(path)}), options, &outcome);
    if (result == KVjobOutcome::Failed) {
        if (outcome.refusal.isEmpty())
            __builtin_trap();
        return 0;
    }
    if (result != KVjobOutcome::Done)
        __builtin_trap();
    // Imported or listed with a reason, never neither.
    if (outcome.anyItem == !outcome.problems.isEmpty())
        __builtin_trap();
    for (int k = 0; k < KV_KEYS; ++k) {
        const KVmsl_key& key = multisample->keys[k];
        if (!key.hasSample)
            continue;
        KVwaveformat format{};
        int32_t frames = 0;
        char error[KV_MSG_SIZE];
        if (!KVwav_readInfo(KVkey_samplePath(k, project, multisample->name).c_str(), &format, nullptr, nullptr,
                            nullptr, &frames, error))
            __builtin_trap();
        if (key.Note_In < 0 || key.Note_In > key.Note_Out || key.Note_Out > frames || key.Loop_In < key.Note_In ||
            key.Loop_In > key.Loop_Out || key.Loop_Out > key.Note_Out)
            __builtin_trap();
        KVkey_deleteSampleFile(k, project, multisample->name);
    }
    return 0;
}
