// The application-wide key filter of the main window, driven through the
// window handle as real key presses arrive.
#include "CentralWidgetHolder.h"
#include "HeaderWidget.h"
#include "MainWindow.h"
#include "kv_audio.h"
#include "kv_gui_fixture.h"
#include "kv_init.h"
#include "kv_key_fixtures.h"
#include "kv_recording_listener.h"
#include "kv_screenshot.h"

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>

#include <cstring>

namespace {

using KVlog = std::vector<std::string>;

class KeyFilter : public KVmainWindowTest {
protected:
    void SetUp() override
    {
        w = activeWindow();
        ASSERT_NE(w, nullptr);
    }
    void TearDown() override { KVaudio_getRecorder()->outputRunning = false; }

    // The example key loaded, its output taken as running: the audio bridge
    // closed the (absent) streams when the multisample became current.
    KVmsl_key* loadKeyForPlayback()
    {
        KVmsl_key* k = loadExampleKey();
        kvTakeOutputAsRunning();
        return k;
    }

    // Forgets what was queued and takes any playback as finished.
    void endPlayback()
    {
        KVaudioengine* engine = KVaudio_getRecorder();
        std::lock_guard<std::mutex> lock(engine->playlistMutex);
        engine->playlist.clear();
        engine->playing = false;
    }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(w->windowHandle(), key, modifiers);
    }
    // A line edit and a spin box inside a dock's panel.
    void addTextInputs()
    {
        QWidget* panel = MainWindowTester::projectsWidget(*w);
        // The panel's own layout when it has one: a second one would not be
        // installed and would be left behind.
        QLayout* layout = panel->layout() ? panel->layout() : new QVBoxLayout(panel);
        lineEdit = new QLineEdit(panel);
        spinBox = new QSpinBox(panel);
        layout->addWidget(lineEdit);
        layout->addWidget(spinBox);
        lineEdit->show();
        spinBox->show();
    }

    MainWindow* w = nullptr;
    KVrecordingListener listener;
    QLineEdit* lineEdit = nullptr;
    QSpinBox* spinBox = nullptr;
};

}  // namespace

TEST_F(KeyFilter, CtrlLStepsOneLoopOutCandidatePerPress)
{
    KVmsl_key* k = loadKeyForPlayback();
    const int32_t candidates[KV_LOOP_CANDIDATES] = {1500, 1520, 1540, 1560, 1580};
    static_assert(KV_LOOP_CANDIDATES == 5, "candidate table");
    std::memcpy(k->loopOutCandidates, candidates, sizeof candidates);
    k->Loop_Out = 1500;
    // The press passes the window, the focus widget and each of its parents.
    w->centralHolderWidget()->header()->setFocusPolicy(Qt::StrongFocus);
    w->centralHolderWidget()->header()->setFocus();
    press(Qt::Key_L, Qt::ControlModifier);
    EXPECT_EQ(k->Loop_Out, 1520);
    press(Qt::Key_L, Qt::ControlModifier);
    EXPECT_EQ(k->Loop_Out, 1540);
    // Sent to a widget directly, too.
    QTest::keyClick(w, Qt::Key_L, Qt::ControlModifier);
    EXPECT_EQ(k->Loop_Out, 1560);
    press(Qt::Key_L, Qt::ControlModifier);
    press(Qt::Key_L, Qt::ControlModifier);
    EXPECT_EQ(k->Loop_Out, 1500) << "the candidates come round again";
    // L without Ctrl does nothing; while a sample plays Ctrl+L does nothing.
    press(Qt::Key_L);
    EXPECT_EQ(k->Loop_Out, 1500);
    w->modelFacade()->playNote();
    ASSERT_TRUE(KVaudio_isKeySamplePlaying());
    press(Qt::Key_L, Qt::ControlModifier);
    EXPECT_EQ(k->Loop_Out, 1500);
    endPlayback();
}

TEST_F(KeyFilter, SpaceTable)
{
    struct Row {
        const char* what;
        bool playing;
        int32_t cursor;
        Qt::KeyboardModifiers modifiers;
        KVlog expected;
        const char* prompt;  // the information text, if any
    };
    // Note 100..1900, loop 500..1500: offsets relative to the note start.
    const Row rows[] = {
        {"plain: the note", false, 1000, Qt::NoModifier, {"onSamplePlayStopped()", "onSamplePlayStarted(0)"}, nullptr},
        {"playing: stop", true, 1000, Qt::NoModifier, {"onSamplePlayStopped()"}, nullptr},
        {"playing with Shift: stop", true, 1000, Qt::ShiftModifier, {"onSamplePlayStopped()"}, nullptr},
        {"Shift: the loop", false, 1000, Qt::ShiftModifier, {"onSamplePlayStopped()", "onSamplePlayStarted(400)"},
         nullptr},
        {"Shift+Alt: the note", false, 1000, Qt::ShiftModifier | Qt::AltModifier,
         {"onSamplePlayStopped()", "onSamplePlayStarted(0)"}, nullptr},
        {"Ctrl: the note", false, 1000, Qt::ControlModifier, {"onSamplePlayStopped()", "onSamplePlayStarted(0)"},
         nullptr},
        {"Shift+Ctrl: from the cursor", false, 1000, Qt::ShiftModifier | Qt::ControlModifier,
         {"onSamplePlayStopped()", "onSamplePlayStarted(900)"}, nullptr},
        {"Shift+Ctrl, cursor before the note", false, 50, Qt::ShiftModifier | Qt::ControlModifier,
         {"onSamplePlayStopped()"}, "Please place the cursor into the Note area!"},
    };
    KVmsl_key* k = loadKeyForPlayback();
    w->modelFacade()->addListener(&listener);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        endPlayback();
        k->Cursor = row.cursor;
        if (row.playing) {
            w->modelFacade()->playNote();
            ASSERT_TRUE(KVaudio_isKeySamplePlaying());
        }
        listener.clear();
        prompts.messages.clear();
        press(Qt::Key_Space, row.modifiers);
        EXPECT_EQ(listener.log, row.expected);
        if (row.prompt) {
            ASSERT_EQ(prompts.messages.size(), 1);
            EXPECT_EQ(prompts.messages[0].kind, Prompt::Kind::Information);
            EXPECT_EQ(prompts.messages[0].title, "Information");
            EXPECT_EQ(prompts.messages[0].text, row.prompt);
        } else {
            EXPECT_TRUE(prompts.messages.isEmpty());
        }
    }
    endPlayback();
}

TEST_F(KeyFilter, UpAndDownSetTheLevelAndAreSwallowed)
{
    struct Row {
        Qt::KeyboardModifiers modifiers;
        int level;
    };
    const Row rows[] = {
        {Qt::ShiftModifier, 0},
        {Qt::AltModifier, 1},
        {Qt::ControlModifier, 2},
        {Qt::ShiftModifier | Qt::AltModifier, 0},
        {Qt::AltModifier | Qt::ControlModifier, 1},
    };
    loadKeyForPlayback();
    KestrelvaneModel* model = w->modelFacade();
    for (const Row& row : rows) {
        model->setSelectionLevel(row.level == 2 ? 0 : 2);
        press(Qt::Key_Down, row.modifiers);
        EXPECT_EQ(model->selectionLevel(), row.level) << int(row.modifiers);
    }

    // Without modifiers nothing changes, and the first press never reaches
    // the focused widget, even a text input; repeats do.
    addTextInputs();
    spinBox->setFocus();
    spinBox->setValue(5);
    model->setSelectionLevel(1);
    press(Qt::Key_Up);
    EXPECT_EQ(spinBox->value(), 5);
    EXPECT_EQ(model->selectionLevel(), 1);
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(spinBox, &repeat);
    EXPECT_GT(spinBox->value(), 5);
}

TEST_F(KeyFilter, TextInputsKeepTheirKeys)
{
    loadKeyForPlayback();
    w->modelFacade()->addListener(&listener);
    addTextInputs();
    lineEdit->setFocus();
    ASSERT_TRUE(MainWindowTester::textInputHasFocus(*w));
    listener.clear();
    press(Qt::Key_Space);
    press(Qt::Key_L);
    press(Qt::Key_F12);
    EXPECT_EQ(lineEdit->text(), " l");
    press(Qt::Key_Backspace);
    EXPECT_EQ(lineEdit->text(), " ");
    EXPECT_TRUE(listener.log.empty());
    EXPECT_TRUE(w->centralHolderWidget()->isHeaderVisible());

    // Away from the text inputs the keys act again.
    w->centralHolderWidget()->setFocus();
    EXPECT_FALSE(MainWindowTester::textInputHasFocus(*w));
    press(Qt::Key_F12);
    EXPECT_FALSE(w->centralHolderWidget()->isHeaderVisible());
    endPlayback();
}

TEST_F(KeyFilter, NothingIsInterceptedUnderAModalDialog)
{
    loadKeyForPlayback();
    w->modelFacade()->addListener(&listener);
    QDialog dialog(w);
    auto* check = new QCheckBox(&dialog);
    dialog.setModal(true);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, 30000));
    check->setFocus();
    ASSERT_EQ(QApplication::activeModalWidget(), &dialog);
    listener.clear();
    QTest::keyClick(dialog.windowHandle(), Qt::Key_Space);
    QTest::keyClick(dialog.windowHandle(), Qt::Key_F12);
    EXPECT_TRUE(check->isChecked()) << "Space reached the check box";
    EXPECT_TRUE(listener.log.empty());
    EXPECT_TRUE(w->centralHolderWidget()->isHeaderVisible());
    dialog.close();
}

namespace {

// Collects the facade's status-bar notes.
struct StatusNotes : KestrelvaneModelListener {
    void onStatusMessage(const std::string& text) override { texts.push_back(text); }
    std::vector<std::string> texts;
};

} // namespace

// Right after the wizard no audio output is chosen: Space, the keyboard and
// the facade's play commands play nothing, and the status bar says so once,
// pointing to the Input/Output panel, until another output is chosen.
TEST_F(KeyFilter, PlayingWithoutAnAudioOutputSaysSoOnceInTheStatusBar)
{
    loadExampleKey();
    KestrelvaneModel* model = w->modelFacade();
    model->setAudioOutDevice(KV_NO_AUDIO_OUT);
    ASSERT_FALSE(KVaudio_getRecorder()->outputRunning);
    StatusNotes notes;
    model->addListener(&notes);
    const std::string expected = "No audio output is chosen: choose an Audio Out Device in the Input/Output panel.";

    press(Qt::Key_Space);
    EXPECT_EQ(w->statusBar()->currentMessage().toStdString(), expected);
    kvSaveScreenshot(w, "status_bar_no_audio_output");
    press(Qt::Key_Space);
    QWidget* keyboard = MainWindowTester::keyboardWidget(*w);
    ASSERT_NE(keyboard, nullptr);
    keyboard->findChild<QPushButton*>("pushButton_enableKeySamplePlayback")->setChecked(true);
    QMetaObject::invokeMethod(keyboard, "playWavSample", Q_ARG(unsigned, 60u));
    model->playKey(60);
    model->playLoop();
    EXPECT_FALSE(KVaudio_isKeySamplePlaying());
    EXPECT_EQ(notes.texts, std::vector<std::string>{expected});
    EXPECT_EQ(w->statusBar()->currentMessage().toStdString(), expected);

    // An output chosen that does not play: named, once more.
    model->setAudioOutDevice("Speakers");
    press(Qt::Key_Space);
    press(Qt::Key_Space);
    EXPECT_EQ(notes.texts.size(), 2u);
    EXPECT_EQ(notes.texts.back(),
              "The audio output \"Speakers\" is not playing: choose it again in the Input/Output panel.");
    model->removeListener(&notes);
}
