// The estimation dialog: its figures per scope and with "Record only empty
// Key-Samples" (which counts a key whose take is unfinished, as the pass
// does), and the duration and size texts.
#include "EstimationDialog.h"
#include "KestrelvaneModel.h"
#include "kv_dsp.h"
#include "kv_key_fixtures.h"
#include "kv_keyfiles.h"
#include "kv_projects.h"
#include "kv_recording_example.h"
#include "kv_recording_project.h"
#include "kv_screenshot.h"
#include "kv_test_support.h"
#include "kv_util.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>

namespace {

class Estimation : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(KVprj_allocateArray(), nullptr);
        KVprj_reset();
        // Known speed factors, so no measurement runs.
        for (int bits : {8, 16, 24})
            for (int channels : {1, 2})
                KVdsp_setLoopSearchTimeFactor(bits, channels, 1.0);
        addProject("Strings");
        addLayer(60);
    }
    void TearDown() override { KVprj_reset(); }

    void addProject(const char* name)
    {
        ASSERT_FALSE(KVprj_create().failed);
        KVutil_copyText(KVprj_current()->name, name);
        KVutil_copyText(KVprj_current()->datapath, data.path().c_str());
    }
    // A layer of the example recording: 9 s and 970,264 bytes.
    static void addLayer(int key)
    {
        ASSERT_FALSE(KVmsl_create().failed);
        kvSetExampleRecording(KVmsl_current(), key);
    }

    template <typename T>
    static T* child(QDialog& dialog, const char* name)
    {
        T* widget = dialog.findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    static QStringList figures(QDialog& dialog)
    {
        return {child<QLabel>(dialog, "label_estimatedDuration")->text(),
                child<QLabel>(dialog, "label_estimatedSize")->text()};
    }

    KVtestDataFolder data;
    KestrelvaneModel model;
};

} // namespace

TEST_F(Estimation, FiguresPerScope)
{
    // A second layer of the project and a second project, each one key more.
    addLayer(61);
    KVmsl_select(0);
    addProject("Brass");
    addLayer(62);
    addLayer(64);
    KVprj_select(0);

    EstimationDialog dialog(&model);
    EXPECT_EQ(dialog.windowTitle(), "Estimate Time and Size");
    // Sized by its content at the platform's font (see DialogSizes).
    EXPECT_EQ(dialog.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    EXPECT_TRUE(child<QCheckBox>(dialog, "checkBox_keepLockedKeySamples")->isHidden());
    EXPECT_EQ(figures(dialog), (QStringList{"0 h 0 min 9 sec", "0 MB"}));

    child<QRadioButton>(dialog, "radioButton_selectedProject")->setChecked(true);
    EXPECT_EQ(figures(dialog), (QStringList{"0 h 0 min 18 sec", "1 MB"})); // 1,940,528 bytes
    child<QRadioButton>(dialog, "radioButton_allProjects")->setChecked(true);
    EXPECT_EQ(figures(dialog), (QStringList{"0 h 0 min 36 sec", "3 MB"})); // 3,881,056 bytes
    child<QRadioButton>(dialog, "radioButton_selectedMultisample")->setChecked(true);
    EXPECT_EQ(figures(dialog), (QStringList{"0 h 0 min 9 sec", "0 MB"}));
}

TEST_F(Estimation, OnlyEmptyKeysCountNothingWhenEveryKeyHasAFile)
{
    KVmsl_current()->keys[60].hasSample = 1;
    EstimationDialog dialog(&model);
    EXPECT_EQ(figures(dialog), (QStringList{"0 h 0 min 9 sec", "0 MB"}));
    child<QCheckBox>(dialog, "checkBox_recordOnlyEmptyKeySamles")->setChecked(true);
    EXPECT_EQ(figures(dialog), (QStringList{"0 h 0 min 0 sec", "0 MB"}));
    child<QCheckBox>(dialog, "checkBox_recordOnlyEmptyKeySamles")->setChecked(false);
    EXPECT_EQ(figures(dialog), (QStringList{"0 h 0 min 9 sec", "0 MB"}));
}

// Two layers with a file at each key, one key's take kept without its loop
// search by no one's choice: "Record only empty Key-Samples" counts that key
// alone in every scope, as many keys as the pass's list takes for empty.
TEST_F(Estimation, OnlyEmptyKeysCountAKeyWhoseTakeIsUnfinishedAsThePassDoes)
{
    addLayer(62);
    KVmsl_select(0);
    for (int layer : {0, 1}) {
        const KVmsl& m = *model.multisample(layer);
        for (int key : {60, 62}) {
            if (!m.keys[key].selected)
                continue;
            ASSERT_TRUE(kvWriteFile(KVkey_samplePath(key, KVprj_current(), m.name), kvExampleKeyWav()));
        }
    }
    KVkey_refreshSampleFlags(true);
    ASSERT_TRUE(kvLandUnfinishedTake(model, 0, 0, 60));

    EstimationDialog dialog(&model);
    child<QCheckBox>(dialog, "checkBox_recordOnlyEmptyKeySamles")->setChecked(true);
    const struct {
        const char* radio;
        int32_t scope;
    } scopes[] = {{"radioButton_selectedMultisample", RecordScope::SelectedMultisample},
                  {"radioButton_selectedProject", RecordScope::SelectedProject},
                  {"radioButton_allProjects", RecordScope::AllProjects}};
    for (const auto& s : scopes) {
        child<QRadioButton>(dialog, s.radio)->setChecked(true);
        EXPECT_EQ(figures(dialog), (QStringList{"0 h 0 min 9 sec", "0 MB"})) << s.radio;
        KVrecordingPass pass;
        ASSERT_EQ(model.buildRecordList(pass, s.scope), KVrecordingPass::ListError::None) << s.radio;
        EXPECT_EQ(pass.emptyKeyCount(), 1) << s.radio;
    }
    kvSaveScreenshot(&dialog, "estimation_only_empty_with_an_unfinished_take");
    child<QCheckBox>(dialog, "checkBox_recordOnlyEmptyKeySamles")->setChecked(false);
    EXPECT_EQ(figures(dialog), (QStringList{"0 h 0 min 18 sec", "1 MB"}));
}

TEST(EstimationTexts, DurationAndSize)
{
    const struct {
        double seconds;
        const char* text;
    } durations[] = {
        {0.0, "0 h 0 min 0 sec"}, {9.0, "0 h 0 min 9 sec"}, {59.99, "0 h 0 min 59 sec"},
        {3725.7, "1 h 2 min 5 sec"}, {36000.0, "10 h 0 min 0 sec"},
    };
    for (const auto& d : durations)
        EXPECT_EQ(EstimationDialog::durationText(d.seconds), d.text) << d.seconds;
    EXPECT_EQ(EstimationDialog::sizeText(970264.0), "0 MB");
    EXPECT_EQ(EstimationDialog::sizeText(1048576.0), "1 MB");
    EXPECT_EQ(EstimationDialog::sizeText(5.5 * 1048576.0), "5 MB");
    EXPECT_EQ(EstimationDialog::sizeText(6.0e9), "5722 MB");
}
