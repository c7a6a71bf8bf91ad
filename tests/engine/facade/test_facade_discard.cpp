// Discard after the jobs that write key files: the saved project file takes
// what the jobs made of their keys and agrees with itself, whatever the user
// changed by hand besides. Reopened, every key it holds a take for lies in its
// layer's key range, is drawn by the keyboard and is written by an export.
#include "KestrelvaneModel.h"
#include "kv_audio.h"
#include "kv_export.h"
#include "kv_filesystem.h"
#include "kv_import.h"
#include "kv_key_fixtures.h"
#include "kv_keyfiles.h"
#include "kv_keytools.h"
#include "kv_param_ids.h"
#include "kv_projects.h"
#include "kv_recording_project.h"
#include "kv_test_support.h"
#include "kv_util.h"
#include "recording_session_view.h"

#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

const int kRate = 44100;
const int kBlock = 4410;
const int kNoteOnFrame = 22050; // the lead-in's end with the project's settings

// The saved project: "Layer 1" over keys 60..75 with a take on key 60.
const int kSavedLow = 60;
const int kSavedHigh = 75;
const int kSavedKey = 60;
const char* const kHandName = "By Hand";

using KeySet = std::set<std::pair<int, int>>; // (layer, key)

class DiscardTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(data.valid());
        ASSERT_TRUE(kvStartRecordingTest(model));
    }
    void TearDown() override
    {
        session.reset();
        KVprj_reset();
        KVaudio_resetEngineState();
    }

    // Saves "Piano" in a folder of its own, which holds its takes too.
    void saveProject(const std::string& row)
    {
        session.reset();
        KVprj_reset();
        folder = data.path() + "/" + row;
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
        KVprj* project = kvAddRecordingProject(model, "Piano", folder, 1, {kSavedKey});
        ASSERT_NE(project, nullptr);
        model.setShortParameter(KVparam::msl_KBrangeIn, kSavedLow);
        model.setShortParameter(KVparam::msl_KBrangeOut, kSavedHigh);
        writeTake(0, kSavedKey);
        kvSetExampleMarkers(project->multisamples[0].keys[kSavedKey]);
        ASSERT_FALSE(model.saveProjectAs(0, "Piano", folder).failed);
        model.clearProjectModified(0);
    }
    void writeTake(int layer, int key)
    {
        const KVprj* project = model.currentProject();
        ASSERT_TRUE(kvWriteFile(KVkey_samplePath(key, project, project->multisamples[layer].name),
                                kvExampleKeyWav(2000)));
    }
    void selectLayer(int layer)
    {
        model.selectMultisample(layer, true);
        ASSERT_EQ(model.currentMultisampleIndex(), layer);
    }
    // "Layer 2", a copy of "Layer 1" made by the user, current.
    void addLayer()
    {
        selectLayer(0);
        ASSERT_FALSE(model.duplicateMultisample("Layer 2").failed);
        // The copy has no take of its own.
        model.setKeySelected(kSavedKey, false);
    }

    // Plays a note into the input while a take is recorded: silence up to
    // the note-on, then a square wave.
    void feedInput()
    {
        if (!KVaudio_isRecording())
            return;
        KVaudioengine* engine = KVaudio_getRecorder();
        const int first = engine->recordBuffer.position;
        std::vector<int16_t> block(static_cast<size_t>(kBlock) * 2);
        for (int i = 0; i < kBlock; ++i) {
            const int f = first + i;
            const bool sounds = f >= kNoteOnFrame && f < kNoteOnFrame + kRate / 5;
            block[2 * i] = block[2 * i + 1] = static_cast<int16_t>(sounds ? ((f / 50) % 2 ? -12000 : 12000) : 0);
        }
        KVaudio_inputBuffer(engine, block.data(), kBlock);
    }
    // Until no job runs and no recording pass goes on; generous.
    void settle()
    {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                feedInput();
                return !model.isJobRunning() && (!session || !session->isActive());
            },
            120000));
    }

    // The import of one WAV file onto a key of a layer, as the import
    // dialog starts it.
    void import(int layer, int key)
    {
        const std::string source = folder + "/dropped " + std::to_string(layer) + "-" + std::to_string(key) + ".wav";
        ASSERT_TRUE(kvWriteFile(source, kvExampleKeyWav(3000)));
        KVimportOptions options;
        options.mode = KVimportMode::Sequential;
        options.firstKey = key;
        options.multisample = layer;
        options.nameKeys = true;
        const QVector<KVimportBatch> batches = KVimport_batchesOf({QString::fromStdString(source)});
        auto outcome = std::make_shared<KVimportOutcome>();
        ASSERT_NE(model.startJobOnProject(
                      model.projectId(model.currentProjectIndex()), layer, KestrelvaneModel::JobResult::KeyRecords,
                      [batches, options, outcome](KVprj* copy, std::string*) {
                          return KVimport_run(copy, batches, options, outcome.get());
                      },
                      nullptr),
                  nullptr);
        settle();
        EXPECT_EQ(outcome->lastKey, key) << outcome->problems.join('\n').toStdString();
    }
    // A recording pass over the keys of the current layer chosen by hand.
    void record(const std::vector<int>& keys)
    {
        for (int key : keys)
            model.setKeySelected(key, true);
        view = SessionView();
        session = std::make_unique<KVrecordingSession>(&model, &view, RecordScope::SelectedMultisample, "Record");
        view.session = session.get();
        session->start();
        settle();
        EXPECT_TRUE(view.errors.empty()) << view.all();
    }
    void changeGain(int layer)
    {
        model.refreshKeySampleFlags(true);
        KVgainChange change;
        change.scope = KVkeyScope{false, layer, -1};
        change.gainDb = -3.0;
        ASSERT_NE(model.startChangeGain(change, nullptr), nullptr);
        settle();
    }
    void normalize(int layer, int key)
    {
        model.refreshKeySampleFlags(true);
        KVnormalizing normalizing;
        normalizing.scope = KVkeyScope{false, layer, key};
        normalizing.targetDb = -1.0;
        ASSERT_NE(model.startNormalize(normalizing, nullptr), nullptr);
        settle();
    }

    // What the user changes by hand once the jobs have ended, none of which
    // a Discard keeps: every layer's key range widened to all keys, its
    // mapping changed, every key with a take renamed.
    void editByHand()
    {
        const KVprj* project = model.currentProject();
        for (int m = 0; m < project->multisampleCount; ++m) {
            selectLayer(m);
            model.setShortParameter(KVparam::msl_KBrangeIn, 0);
            model.setShortParameter(KVparam::msl_KBrangeOut, KV_KEYS - 1);
            model.setLongParameter(KVparam::msl_mappingsettings_mapTo, 1);
            for (int k = 0; k < KV_KEYS; ++k) {
                if (KVkey_sampleFileExists(project, &project->multisamples[m], k)) {
                    ASSERT_TRUE(model.setKeyName(model.currentProjectIndex(), m, k, kHandName));
                }
            }
        }
    }

    // The project file read again as the window's Open reads it, current.
    const KVprj* reopen()
    {
        model.selectProject(0, true);
        EXPECT_FALSE(model.removeProject().failed);
        std::string message;
        const std::vector<int> loaded = model.loadProjectFiles(folder, {"Piano.KVprj"}, false, &message);
        EXPECT_EQ(loaded.size(), 1u) << message;
        if (loaded.size() != 1)
            return nullptr;
        model.selectProject(loaded[0], true);
        model.refreshKeySampleFlags(true);
        return model.currentProject();
    }

    // The keys a WAV-set export of the project writes, by the names it gives
    // their files.
    KeySet exportedKeys(const KVprj* project, const std::string& into)
    {
        EXPECT_TRUE(QDir().mkpath(QString::fromStdString(into)));
        // The export's own copy, as its job has.
        std::shared_ptr<KVprj> copy = KVprj_copyOf(project);
        char message[KV_MSG_SIZE] = {};
        const char* naming = "<#msi#>-<#mn#>";
        const KVexportResult result = KVexport_WavFilesOfProject(
            into.c_str(), naming, copy.get(), KV_EXPORT_RATE_SAME | KV_EXPORT_DEPTH_SAME | KV_EXPORT_CHANNELS_SAME,
            false, message);
        EXPECT_EQ(result, KVexportResult::Done) << message;
        const std::vector<std::string> files = KVutil_listFiles(into.c_str());
        KeySet keys;
        for (int m = 0; m < project->multisampleCount; ++m)
            for (int k = 0; k < KV_KEYS; ++k)
                if (std::count(files.begin(), files.end(),
                               KVexport_expandNameTemplate(project, m, k, naming) + ".wav"))
                    keys.insert({m, k});
        EXPECT_EQ(keys.size(), files.size()) << "files under names of no key";
        return keys;
    }

    KVtestDataFolder data;
    KestrelvaneModel model;
    SessionView view;
    std::unique_ptr<KVrecordingSession> session;
    std::string folder;
};

} // namespace

// Each row saves the project, runs the jobs that write key files (onto keys
// inside and outside the saved key range, and into a layer added since the
// save, with edits by hand in between), edits by hand once more, then
// discards. The reopened file agrees with itself: every key it holds a take
// for lies inside its layer's range, so the keyboard draws it (inside the
// range with its file there), and a WAV-set export writes exactly those keys;
// each range reaches no further than its saved one (or, for a new layer, the
// one its last job left) and the takes; no hand edit is kept.
TEST_F(DiscardTest, TheSavedFileAgreesWithItselfAfterEveryJobThatWritesKeys)
{
    struct Case {
        const char* what;
        std::function<void(DiscardTest&)> jobs;
        KeySet written;     // the keys whose files the jobs wrote, with a take still
        int deletedByHand = 0; // the keys whose files the jobs wrote, deleted since
    };
    const Case cases[] = {
        {"an import inside the saved range", [](DiscardTest& t) { t.import(0, 64); }, {{0, 64}}},
        {"imports below and above the saved range",
         [](DiscardTest& t) {
             t.import(0, 50);
             t.import(0, 82);
         },
         {{0, 50}, {0, 82}}},
        {"an import outside the saved range into a layer added since the save",
         [](DiscardTest& t) {
             t.addLayer();
             t.import(1, 50);
         },
         {{1, 50}}},
        {"a recording pass inside the saved range", [](DiscardTest& t) { t.record({66, 70}); }, {{0, 66}, {0, 70}}},
        {"a recording pass outside the saved range, widened by hand for it",
         [](DiscardTest& t) {
             t.model.setShortParameter(KVparam::msl_KBrangeIn, 40);
             t.model.setShortParameter(KVparam::msl_KBrangeOut, 100);
             t.record({45, 90});
         },
         {{0, 45}, {0, 90}}},
        {"a recording pass into a layer added since the save",
         [](DiscardTest& t) {
             t.addLayer();
             t.model.setShortParameter(KVparam::msl_KBrangeIn, 40);
             t.record({45, 62});
         },
         {{1, 45}, {1, 62}}},
        {"Change Gain over an imported key the range was narrowed away from by hand",
         [](DiscardTest& t) {
             t.import(0, 82);
             t.model.setShortParameter(KVparam::msl_KBrangeOut, kSavedHigh);
             t.changeGain(0);
         },
         {{0, kSavedKey}, {0, 82}}},
        {"Normalize of the saved key after it was deselected by hand",
         [](DiscardTest& t) {
             t.model.setKeySelected(kSavedKey, false);
             t.normalize(0, kSavedKey);
         },
         {{0, kSavedKey}}},
        {"an import above the saved range whose take was deleted by hand",
         [](DiscardTest& t) {
             t.import(0, 64);
             t.import(0, 82);
             t.model.deleteKeySample(82);
         },
         {{0, 64}},
         1},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++row;
        ASSERT_NO_FATAL_FAILURE(saveProject("row " + std::to_string(row)));
        std::vector<std::pair<int, int>> savedRange{{kSavedLow, kSavedHigh}};
        ASSERT_NO_FATAL_FAILURE(c.jobs(*this));
        EXPECT_EQ(model.writtenKeyCount(0), static_cast<int>(c.written.size()) + c.deletedByHand);
        // A layer added since the save comes back with the range its last
        // job left.
        for (int m = 1; m < model.currentProject()->multisampleCount; ++m)
            savedRange.emplace_back(model.currentProject()->multisamples[m].KBrangeIn,
                                    model.currentProject()->multisamples[m].KBrangeOut);
        ASSERT_NO_FATAL_FAILURE(editByHand());

        ASSERT_FALSE(model.keepWrittenKeyRecords(0).failed);
        const KVprj* reopened = reopen();
        ASSERT_NE(reopened, nullptr);
        ASSERT_EQ(reopened->multisampleCount, static_cast<int>(savedRange.size()));
        KeySet takes;
        for (int m = 0; m < reopened->multisampleCount; ++m) {
            const KVmsl& layer = reopened->multisamples[m];
            int low = savedRange[m].first;
            int high = savedRange[m].second;
            for (int k = 0; k < KV_KEYS; ++k) {
                if (!KVkey_sampleFileExists(reopened, &layer, k))
                    continue;
                takes.insert({m, k});
                low = std::min(low, k);
                high = std::max(high, k);
                EXPECT_TRUE(k >= layer.KBrangeIn && k <= layer.KBrangeOut && layer.keys[k].hasSample)
                    << layer.name << " key " << k << " is not drawn: range " << layer.KBrangeIn << ".."
                    << layer.KBrangeOut;
                EXPECT_STRNE(layer.keys[k].name, kHandName) << layer.name << " key " << k;
            }
            EXPECT_EQ(layer.KBrangeIn, low) << layer.name;
            EXPECT_EQ(layer.KBrangeOut, high) << layer.name;
            EXPECT_EQ(layer.mappingsettings.mapTo, 0) << layer.name;
        }
        for (const auto& key : c.written)
            EXPECT_EQ(takes.count(key), 1u) << "no take on layer " << key.first << " key " << key.second;
        EXPECT_EQ(takes.count({0, kSavedKey}), 1u);
        EXPECT_EQ(exportedKeys(reopened, data.path() + "/export " + std::to_string(row)), takes);
    }
}
