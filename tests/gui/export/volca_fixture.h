// The volca sample transfer dialog on a real model: a project "Piano" whose
// multisample "Soft" has short mono takes on selected keys, the clear and
// restore streams the build made beside the test's program folder, every
// message box answered by the prompt double, and the dialog's progress
// dialog watched for its titles.
#pragma once

#include "VolcaExportDialog.h"
#include "kv_folders.h"
#include "kv_job.h"
#include "kv_prompt_double.h"
#include "kv_sample_fixtures.h"
#include "kv_volca.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

const ExportSettings kVolcaWord = KV_EXPORT_RATE_44100 | KV_EXPORT_DEPTH_16 | KV_EXPORT_CHANNELS_MONO_MIX |
                                  KV_EXPORT_HQ_ON | KV_EXPORT_LEVELS_OFF | KV_EXPORT_TRIM_OFF;

template <class Base>
class VolcaTestOn : public Base {
public:
    using Base::addProject;
    using Base::data_;
    using Base::model_;

    void SetUp() override
    {
        Base::SetUp();
        if (::testing::Test::HasFatalFailure())
            return;
        const QString resources = QString::fromLocal8Bit(g_appFolder) + "/Resources";
        QDir().mkpath(resources);
        for (const char* file : {"delete_all.wav", "default.wav"})
            QFile::copy(QStringLiteral(KV_VOLCA_RESOURCES "/") + file, resources + "/" + file);
    }

    // The multisample "Soft" over keys low..high with mono takes of `frames`
    // frames on the given keys, every sample distinct from the others.
    KVmsl* addKeys(std::vector<int> keys, int frames = 2205, int low = 36, int high = 96)
    {
        addProject("Piano", {"Soft"});
        KVmsl* ms = model_.currentMultisampleForEdit();
        ms->KBrangeIn = static_cast<int16_t>(low);
        ms->KBrangeOut = static_cast<int16_t>(high);
        for (int k : keys) {
            QByteArray pcm(frames * 2, '\0');
            for (int i = 0; i < frames; ++i) {
                const int16_t v = static_cast<int16_t>(((i * 37 + k * 1009) % 30000) - 15000);
                std::memcpy(pcm.data() + 2 * i, &v, 2);
            }
            const std::string path = KVkey_samplePath(k, model_.currentProject(), ms->name);
            EXPECT_TRUE(kvWriteFile(path, kvWavPcm(1, 44100, 16, pcm)));
            KVmsl_key& key = ms->keys[k];
            key.selected = 1;
            key.clickPop = 0;
            key.Note_In = 0;
            key.Note_Out = frames - 1;
            key.loopMode = KV_LOOP_NONE;
        }
        return ms;
    }

    // The preparation runs as a job: whether it ended with the samples ready.
    static bool prepared(VolcaExportDialog& d)
    {
        d.prepare();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !d.isPreparing(); }, 300000));
        return d.isPrepared();
    }
    static QProgressDialog* progressOf(VolcaExportDialog& d) { return d.findChild<QProgressDialog*>(); }
    static QString text(VolcaExportDialog& d, const char* label) { return d.findChild<QLabel*>(label)->text(); }
    static void click(VolcaExportDialog& d, const char* button) { d.findChild<QPushButton*>(button)->click(); }

    // The stream the transfer plays for entry i (to slot i), or the erase
    // request for a slot; its frames after the header.
    static std::vector<int16_t> streamOf(const VolcaSampleEntry* entry, int slot)
    {
        uint8_t* image = nullptr;
        int32_t bytes = 0;
        int64_t frames = 0;
        char message[KV_MSG_SIZE];
        const bool built = entry ? KVexport_buildVolcaStream(&image, &bytes, &entry->format, entry->data,
                                                             entry->bytes, slot, &frames, message, false, false)
                                 : KVexport_buildVolcaStream(&image, &bytes, nullptr, nullptr, 0, slot, &frames,
                                                             message, true, false);
        EXPECT_TRUE(built) << message;
        std::vector<int16_t> samples(built ? static_cast<size_t>(2 * frames) : 0);
        if (built)
            std::memcpy(samples.data(), image + 44, samples.size() * 2);
        std::free(image);
        return samples;
    }

    KVpromptDouble prompts;
};
