// A facade over a fresh project array in a temporary data folder, with a
// recording listener registered and tiny WAV files as key samples.
#pragma once

#include "KestrelvaneModel.h"
#include "kv_audio.h"
#include "kv_filesystem.h"
#include "kv_key_fixtures.h"
#include "kv_keyfiles.h"
#include "kv_keysample.h"
#include "kv_projects.h"
#include "kv_recording_listener.h"
#include "kv_sample_fixtures.h"
#include "kv_take_landing.h"
#include "kv_test_support.h"
#include "kv_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using KVlog = std::vector<std::string>;

class FacadeTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(data_.valid());
        ASSERT_NE(KVprj_allocateArray(), nullptr);
        KVprj_reset();
        listener_.describeSample = [](const KVsample* s) { return "key " + std::to_string(s->key); };
        model_.addListener(&listener_);
    }
    void TearDown() override
    {
        KVprj_reset();
        KVaudio_getRecorder()->outputRunning = false;
    }

    // A current project with multisamples of these names, its data in the
    // test folder; selected through the facade, the log and the modified mark
    // cleared afterwards.
    KVprj* addProject(const char* name, std::vector<const char*> multisamples = {"Layer 1"})
    {
        EXPECT_FALSE(model_.addProject().failed);
        KVprj* p = model_.currentProjectForEdit();
        KVutil_copyText(p->name, name);
        KVutil_copyText(p->datapath, data_.path().c_str());
        for (const char* m : multisamples) {
            EXPECT_FALSE(model_.addMultisample(false).failed);
            KVutil_copyText(model_.currentMultisampleForEdit()->name, m);
        }
        // Made here, as if read from a file: nothing unsaved yet.
        p->modified = 0;
        listener_.clear();
        return p;
    }
    // A 16-bit mono WAV of `frames` frames for a key of the current multisample.
    void writeKey(int key, int frames = 2000)
    {
        const std::string path = KVkey_samplePath(key, model_.currentProject(), model_.currentMultisample()->name);
        ASSERT_TRUE(kvWriteFile(path, kvExampleKeyWav(frames)));
        KVkey_refreshSampleFlags(false);
    }
    // Forgets every project and removes every key file.
    void resetProjects()
    {
        KVprj_reset();
        for (const std::string& name : KVutil_listFiles(data_.path().c_str()))
            KVutil_removeFile(KVutil_joinPath(data_.path().c_str(), name.c_str()).c_str());
    }
    // Loads a key with its markers set to a plain note with a forward loop.
    void loadKey(int key)
    {
        kvSetExampleMarkers(model_.currentMultisampleForEdit()->keys[key]);
        ASSERT_TRUE(kvShowKey(model_, key));
        model_.currentProjectForEdit()->modified = 0;
        listener_.clear();
    }
    // Waits until no take read is under way; then the log without the reads'
    // progress reports, whose number goes with the reader's pieces.
    KVlog toldOnceLanded()
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !model_.isTakeLoading(); }, 60000));
        return kvWithoutReadProgress(listener_.log);
    }

    bool logged(const std::string& entry) const
    {
        return std::find(listener_.log.begin(), listener_.log.end(), entry) != listener_.log.end();
    }
    // The log entries of one operation, e.g. "onSendMidi(".
    KVlog entriesOf(const std::string& prefix) const
    {
        KVlog found;
        for (const std::string& entry : listener_.log) {
            if (entry.rfind(prefix, 0) == 0)
                found.push_back(entry);
        }
        return found;
    }

    KVtestDataFolder data_;
    KestrelvaneModel model_;
    KVrecordingListener listener_;
};
