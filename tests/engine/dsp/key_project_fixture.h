// A project in a temporary data folder whose keys get takes written as their
// WAV files, for the key-level operations (pre-check, gain, rendering).
#pragma once

#include "dsp_pcm_fixture.h"
#include "kv_filesystem.h"
#include "kv_keyfiles.h"
#include "kv_records.h"
#include "kv_test_support.h"
#include "kv_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

struct KeyProject {
    KVtestDataFolder data;
    std::unique_ptr<KVprj, void (*)(void*)> project{static_cast<KVprj*>(std::calloc(1, sizeof(KVprj))),
                                                    std::free};

    // Project "Piano" in the data folder, with multisamples named "Layer 1",
    // "Layer 2" ... over the whole keyboard.
    explicit KeyProject(int multisamples = 1)
    {
        KVutil_copyText(project->name, "Piano");
        KVutil_copyText(project->datapath, data.path().c_str());
        project->multisampleCount = multisamples;
        for (int m = 0; m < multisamples; ++m) {
            KVmsl* ms = multisample(m);
            KVutil_formatText(ms->name, sizeof ms->name, "Layer %d", m + 1);
            ms->KBrangeIn = 0;
            ms->KBrangeOut = 127;
        }
    }

    KVprj* get() const { return project.get(); }
    KVmsl* multisample(int m = 0) const { return &project->multisamples[m]; }
    KVmsl_key* key(int k, int m = 0) const { return &multisample(m)->keys[k]; }

    // The key's file as records name it (backslash) and as the file system sees it.
    std::string recordPath(int k, int m = 0) const { return KVkey_samplePath(k, get(), multisample(m)->name); }
    std::string localPath(int k, int m = 0) const { return KVutil_localPath(recordPath(k, m)); }

    // Writes the take as the key's file; selects the key and sets its note
    // over the whole take.
    void writeTake(int k, const PcmBuffer& take, int m = 0) const
    {
        char error[KV_MSG_SIZE];
        ASSERT_TRUE(KVwav_writeFile(recordPath(k, m).c_str(), &take.format, take.data(),
                                    static_cast<uint32_t>(take.bytes.size()), nullptr, 0, nullptr, 0, error))
            << error;
        KVmsl_key* record = key(k, m);
        record->selected = 1;
        record->Note_In = 0;
        record->Note_Out = take.frames() - 1;
    }
};
