// The whole road of a user, in the real main window on the JACK test server
// with fluidsynth as the instrument, on a real X display: the first start
// with an empty Documents folder and its wizard, a project recorded key by
// key, a key edited in the waveform editor and played, the project
// normalised and re-detected, exported as SoundFont 2, SFZ and WAV set, the
// bank played by fluidsynth against the takes, then saved, quit, started
// again and opened. Everything goes through the window's menus, shortcuts,
// widgets and dialogs; the test only reads state to check it.
#include "commands_fixture.h"

#include "CentralWidget.h"
#include "ExportNamingDialog.h"
#include "ExportSettingsDialog.h"
#include "KeyItem.h"
#include "KeyboardView.h"
#include "KeyboardWidget.h"
#include "MarkerItem.h"
#include "MarkerPositionDialog.h"
#include "ProjectWizard.h"
#include "WaveformView.h"
#include "wizard_driver.h"

#include "kv_audio.h"
#include "kv_jack_rig.h"
#include "kv_keysample.h"
#include "kv_modal_answerer.h"
#include "kv_screenshot.h"
#include "kv_soundfont_player.h"
#include "kv_util.h"
#include "kv_wav.h"

#include <QAction>
#include <QCheckBox>
#include <QDirIterator>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>


#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>

namespace {

const int kKeys[] = {48, 54, 60, 66, 72};
const char* const kLayers[] = {"Velocity 63", "Velocity 127"};
const int kVelocities[] = {63, 127};

// A take or a rendering as floats, per channel.
struct Audio {
    int rate = 0;
    std::vector<double> channel[2];
    int frames() const { return static_cast<int>(channel[0].size()); }
};

Audio readWav(const std::string& path)
{
    Audio audio;
    KVwaveformat format{};
    uint8_t* data = nullptr;
    int32_t bytes = 0;
    char message[KV_MSG_SIZE] = "";
    if (!KVwav_readData(path.c_str(), &format, &data, &bytes, message)) {
        ADD_FAILURE() << path << ": " << message;
        return audio;
    }
    std::unique_ptr<uint8_t, void (*)(void*)> holder(data, std::free);
    EXPECT_EQ(format.wBitsPerSample, 16) << path;
    const int channels = format.nChannels;
    const int frames = bytes / (2 * channels);
    audio.rate = static_cast<int>(format.nSamplesPerSec);
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < 2; ++c) {
            int16_t v;
            std::memcpy(&v, data + 2 * (f * channels + std::min(c, channels - 1)), 2);
            audio.channel[c].push_back(v / 32768.0);
        }
    }
    return audio;
}

double rms(const std::vector<double>& x, int from, int count)
{
    double sum = 0.0;
    int n = 0;
    for (int i = std::max(0, from); i < std::min<int>(x.size(), from + count); ++i, ++n)
        sum += x[i] * x[i];
    return n ? std::sqrt(sum / n) : 0.0;
}

// The normalised autocorrelation of x over [from, from + count) at lag.
double correlation(const std::vector<double>& x, int from, int count, int lag)
{
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (int i = from; i < from + count && i + lag < static_cast<int>(x.size()); ++i) {
        xy += x[i] * x[i + lag];
        xx += x[i] * x[i];
        yy += x[i + lag] * x[i + lag];
    }
    return xx > 0.0 && yy > 0.0 ? xy / std::sqrt(xx * yy) : 0.0;
}

// The lag of the highest autocorrelation in [low, high], refined between
// samples by a parabola through its neighbours.
double bestLag(const std::vector<double>& x, int from, int count, int low, int high)
{
    int best = low;
    double bestValue = -2.0;
    for (int lag = low; lag <= high; ++lag) {
        const double r = correlation(x, from, count, lag);
        if (r > bestValue) {
            bestValue = r;
            best = lag;
        }
    }
    const double a = correlation(x, from, count, best - 1);
    const double c = correlation(x, from, count, best + 1);
    const double curve = a - 2 * bestValue + c;
    return curve < 0.0 ? best + 0.5 * (a - c) / curve : best;
}

// The fundamental of a steady stretch, searched within a fifth of `nominal`
// Hz: the period first, then the lag of as many whole periods as fit in
// about 40 ms, which splits the period a hundred times finer than one lag.
double pitchHz(const Audio& audio, int from, int count, double nominal)
{
    const std::vector<double>& x = audio.channel[0];
    const double period = audio.rate / nominal;
    const double coarse = bestLag(x, from, count, static_cast<int>(period / 1.3), static_cast<int>(period * 1.3) + 1);
    const int periods = std::max(1, static_cast<int>(0.04 * audio.rate / coarse));
    const double span = periods * coarse;
    const double fine =
        bestLag(x, from, count, static_cast<int>(span - coarse / 4), static_cast<int>(span + coarse / 4));
    return periods * audio.rate / fine;
}

double cents(double hz, double reference)
{
    return 1200.0 * std::log2(hz / reference);
}

double decibels(double level, double reference)
{
    return 20.0 * std::log10(level / reference);
}

double nominalHz(int key)
{
    return 440.0 * std::pow(2.0, (key - 69) / 12.0);
}

// fluidsynth raises every voice by its low-pass filter's resonance
// compensation, 1 / sqrt(Q) at the SoundFont default Q of -3.01 dB: 2^(1/4),
// +1.5 dB. It is the player's, not the bank's.
const double kPlayerGainDb = 20.0 * std::log10(std::pow(2.0, 0.25));

class Road : public JackWindowTest {
protected:
    Road() : JackWindowTest("kvroad") {}

    // The action of a menu entry found by the texts a user reads, menu by menu.
    QAction* menuEntry(const QStringList& path)
    {
        QList<QAction*> actions = w()->menuBar()->actions();
        QAction* found = nullptr;
        for (const QString& text : path) {
            found = nullptr;
            for (QAction* action : actions) {
                if (action->text().remove('&') == text) {
                    found = action;
                    break;
                }
            }
            if (!found) {
                ADD_FAILURE() << "no menu entry " << path.join(" > ").toStdString();
                return nullptr;
            }
            actions = found->menu() ? found->menu()->actions() : QList<QAction*>();
        }
        return found;
    }
    // Chooses an entry as a user does; true when it was there and enabled.
    bool choose(const QStringList& path)
    {
        QAction* action = menuEntry(path);
        if (!action || !action->isEnabled()) {
            ADD_FAILURE() << path.join(" > ").toStdString() << " is not enabled";
            return false;
        }
        action->trigger();
        return true;
    }
    // A key pressed in the active main window, where its keyboard focus is.
    void shortcut(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        MainWindow* active = activeWindow();
        ASSERT_NE(active, nullptr);
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : active;
        QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
    }

    template <typename T>
    T* panelChild(QWidget* panel, const char* name)
    {
        T* child = panel->findChild<T*>(name);
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    QTreeWidget* layerList()
    {
        return panelChild<QTreeWidget>(MainWindowTester::multisampleWidget(*w()), "treeWidget_multisampleList");
    }
    QTreeWidget* sampleList()
    {
        return panelChild<QTreeWidget>(MainWindowTester::samplesWidget(*w()), "treeWidget_sampleList");
    }
    KeyboardView* keyboard()
    {
        return static_cast<KeyboardWidget*>(MainWindowTester::keyboardWidget(*w()))->keyboardView();
    }
    CentralWidget* editor() { return MainWindowTester::centralWidget(*w()); }
    WaveformView* waveform() { return editor()->waveformView(); }

    static void clickRow(QTreeWidget* tree, QTreeWidgetItem* item)
    {
        ASSERT_NE(item, nullptr);
        tree->scrollToItem(item);
        const QPoint at = tree->visualItemRect(item).center();
        QTest::mousePress(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }
    void selectLayer(int index)
    {
        QTreeWidget* list = layerList();
        ASSERT_LT(index, list->topLevelItemCount());
        clickRow(list, list->topLevelItem(index));
        ASSERT_EQ(model()->currentMultisampleIndex(), index);
    }
    QTreeWidgetItem* sampleRow(int key)
    {
        QTreeWidget* list = sampleList();
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            for (int c = 0; c < list->columnCount(); ++c)
                if (list->topLevelItem(i)->text(c) == QString::number(key))
                    return list->topLevelItem(i);
        return nullptr;
    }
    void selectKey(int key)
    {
        clickRow(sampleList(), sampleRow(key));
        ASSERT_TRUE(editor()->isVisible()) << "the waveform editor is not shown";
        // The take is shown once its read has landed.
        ASSERT_TRUE(QTest::qWaitFor([&] { return waveform()->shownSample() != nullptr; }, 60000));
        ASSERT_EQ(waveform()->shownSample()->key, static_cast<unsigned>(key));
    }

    // Mouse events on the waveform with explicit buttons, as a pointer sends them.
    void mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QWidget* vp = waveform()->viewport();
        QMouseEvent event(type, QPointF(at), QPointF(vp->mapToGlobal(at)), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(vp, &event);
    }
    void drag(QPoint from, QPoint to)
    {
        mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        for (int i = 1; i <= 4; ++i)
            mouse(QEvent::MouseMove, from + (to - from) * i / 4, Qt::NoButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    }
    QPoint labelCentre(const char* name)
    {
        waveform()->viewport()->grab();
        MarkerItem* m = waveform()->marker(name);
        return waveform()->mapFromScene(m->mapToScene(m->labelRectangle().center()));
    }

    std::string takePath(int layer, int key)
    {
        const KVprj* p = model()->currentProject();
        return KVutil_localPath(KVkey_samplePath(key, p, p->multisamples[layer].name));
    }
    // Every file below a folder with its bytes.
    static std::map<QString, QByteArray> filesBelow(const QString& folder)
    {
        std::map<QString, QByteArray> files;
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            files[path] = kvReadFile(path.toStdString());
        }
        return files;
    }

    // KV_ROAD_FAIL_AT=<step> makes the road fail on purpose at the start of
    // that step (1..7), as a broken road would, leaving a note sounding on
    // the instrument from step 2 on; "<step>:exit" ends the program there
    // instead, as a crash would. scripts/road_fails_then_recording.sh runs
    // the recording tests after it: they must find the rig as it was.
    bool failingAt(int step) const
    {
        const QString at = qEnvironmentVariable("KV_ROAD_FAIL_AT");
        return at.section(':', 0, 0).toInt() == step;
    }
    void failOnPurposeAt(int step)
    {
        if (!failingAt(step))
            return;
        if (step >= 2 && model()->currentMultisample()) {
            const unsigned char hung[3] = {
                static_cast<unsigned char>(0x90 | (model()->currentMultisample()->MIDIoutChannel & 0x0F)), 67, 100};
            model()->sendMidi(hung, 3, 0);
        }
        std::printf("[ on purpose ] the road fails at step %d (KV_ROAD_FAIL_AT)\n", step);
        std::fflush(stdout);
        if (qEnvironmentVariable("KV_ROAD_FAIL_AT").endsWith(":exit"))
            std::_Exit(1);
        FAIL() << "failed on purpose at step " << step << " (KV_ROAD_FAIL_AT)";
    }

    std::function<void(QWidget*)> answer;
    // Exports and batch commands run as jobs: their files are there once the job has ended.
    void waitForJob()
    {
        ASSERT_TRUE(kvWaitUntil([&] {
            QApplication::processEvents();
            return !w()->modelFacade()->isJobRunning();
        }, 120));
    }
    QString documents() const { return QString::fromStdString(data.path()).section('/', 0, -3); }
};

TEST_F(Road, FromTheFirstStartToAnExportedInstrument)
{
    KVjackWatch watch;
    ASSERT_TRUE(watch.ok());
    KVmodalAnswerer answerer([&](QWidget* modal) {
        if (answer)
            answer(modal);
    });
    giveUpAfter(600000);

    ASSERT_NO_FATAL_FAILURE(failOnPurposeAt(1));
    // 1. The first start: nothing in the Documents folder. The wizard opens
    // over the shown window and builds "Road": two velocity layers, every
    // sixth key of 37 from 48, fluidsynth's outputs in stereo and its MIDI
    // input, a flute, looped.
    ASSERT_TRUE(QDir(documents()).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(documents()));
    firstStart = true;
    const QString projects = documents() + "/Projects";
    bool wizardSeen = false, windowShownFirst = false;
    QString recordTitle;
    KVwizardAnswers answers = kvFluidFluteAnswers(fluid(), "44.1KHz, Stereo, 16bit");
    answers.name = "Road";
    answers.velocityLayers = 2;
    answers.keyStep = 6;
    answers.noteLength = 1.0;
    answers.releaseLength = 0.5;
    answer = [&](QWidget* modal) {
        if (auto* wizard = qobject_cast<ProjectWizard*>(modal)) {
            wizardSeen = true;
            windowShownFirst = startup() && startup()->mainWindow() && startup()->mainWindow()->isVisible();
            kvSaveScreenshot(startup()->mainWindow(), "road-01-first-start");
            kvSaveScreenshot(wizard, "road-01-wizard");
            kvFinishWizard(wizard, answers, &prompts);
        } else if (modal->objectName() == "RecordDialog") {
            // The wizard offers to record at once; the user first narrows
            // the range, so closes it and saves where asked.
            recordTitle = modal->windowTitle();
            kvSaveScreenshot(modal, "road-01-record-dialog-after-wizard");
            QDir().mkpath(projects); // made in the save dialog
            prompts.choose(projects + "/Road.KVprj");
            modal->findChild<QPushButton*>("pushButton_close")->click();
        }
    };
    ASSERT_NE(window(), nullptr);
    ASSERT_TRUE(wizardSeen) << "no wizard at the first start";
    EXPECT_TRUE(windowShownFirst);
    EXPECT_TRUE(recordTitle.startsWith("Record all Multi-Samples in selected Project")) << recordTitle.toStdString();
    ASSERT_TRUE(QFileInfo::exists(projects + "/Road.KVprj")) << prompts.texts().join('\n').toStdString();
    KVprj* project = model()->currentProjectForEdit();
    ASSERT_NE(project, nullptr);
    EXPECT_STREQ(project->name, "Road");
    ASSERT_EQ(project->multisampleCount, 2);
    ASSERT_EQ(layerList()->topLevelItemCount(), 2);
    for (int m = 0; m < 2; ++m) {
        SCOPED_TRACE(m);
        const KVmsl& layer = project->multisamples[m];
        EXPECT_STREQ(layer.name, kLayers[m]);
        EXPECT_STREQ(layer.AudioInDevice, kvFluidClient().c_str());
        EXPECT_STREQ(layer.MIDIoutDevice, kvFluidPort("midi_00").c_str());
        EXPECT_STREQ(layer.AudioInFormat, "44.1KHz, Stereo, 16bit");
        EXPECT_EQ(layer.MIDIoutAttackVelocity, kVelocities[m]);
        EXPECT_EQ(layer.KBrangeIn, 48);
    }
    // The keyboard dock narrows each layer to 48..72.
    for (int m = 0; m < 2; ++m) {
        ASSERT_NO_FATAL_FAILURE(selectLayer(m));
        auto* rangeEnd = panelChild<QSpinBox>(MainWindowTester::keyboardWidget(*w()), "spinBox_keyRangeEnd");
        rangeEnd->setValue(72);
        EXPECT_EQ(project->multisamples[m].KBrangeOut, 72);
    }
    kvSaveScreenshot(w(), "road-01-project-built");

    ASSERT_NO_FATAL_FAILURE(failOnPurposeAt(2));
    // 2. Recording > Record selected Project: every key of both layers.
    // The dialog closes itself when done (its check box is on by default).
    QString recordLog;
    bool started = false, shot = false, closesItself = false;
    answer = [&](QWidget* modal) {
        if (modal->objectName() != "RecordDialog")
            return;
        recordLog = modal->findChild<QPlainTextEdit*>("plainTextEdit_messages")->toPlainText();
        if (!started) {
            started = true;
            closesItself = modal->findChild<QCheckBox*>("checkBox_closeDialogAfterRecording")->isChecked();
            kvSaveScreenshot(modal, "road-02-record-dialog");
            modal->findChild<QPushButton*>("pushButton_startRecording")->click();
        } else if (!shot && recordLog.count("saving") == 3) {
            shot = true;
            kvSaveScreenshot(modal, "road-02-recording");
        }
    };
    const int64_t xrunsBefore = watch.xruns();
    // A key whose every take lost input stops the pass with an error box. On
    // a loaded machine the server can cause that by missing cycles; such a
    // pass says nothing about the road and is run again, as other steps the
    // machine spoilt are.
    bool chosen = false, again = false;
    kvRepeatSpoilt(watch, "the recording pass of the road", [&] {
        if (again) {
            answerer.texts.clear();
            answerer.titles.clear();
        }
        again = true;
        started = false;
        chosen = choose({"Recording", "Record selected Project"});
        kvNoteProgramLog(recordLog.toStdString());
        return !chosen || !started
            || !(answerer.texts.size() == 1 && answerer.texts.first().contains("lost audio input"));
    });
    ASSERT_TRUE(chosen);
    ASSERT_TRUE(started) << "the recording dialog did not open";
    EXPECT_TRUE(closesItself);
    EXPECT_TRUE(answerer.texts.isEmpty()) << answerer.texts.join('\n').toStdString();
    RecordProperty("xruns_while_recording", static_cast<int>(watch.xruns() - xrunsBefore));
    for (int m = 0; m < 2; ++m) {
        SCOPED_TRACE(kLayers[m]);
        ASSERT_NO_FATAL_FAILURE(selectLayer(m));
        EXPECT_EQ(sampleList()->topLevelItemCount(), 5);
        for (int key : kKeys) {
            SCOPED_TRACE(key);
            const KVmsl_key& k = project->multisamples[m].keys[key];
            ASSERT_EQ(k.hasSample, 1) << recordLog.toStdString();
            EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(takePath(m, key))));
            EXPECT_NE(sampleRow(key), nullptr) << "not in the key-sample list";
            EXPECT_TRUE(keyboard()->key(key)->hasSampleFile()) << "not shown as sampled";
            EXPECT_LT(k.Note_In, k.Loop_In);
            EXPECT_LT(k.Loop_In, k.Loop_Out);
            EXPECT_LE(k.Loop_Out, k.Note_Out);
            EXPECT_EQ(k.loopMode, KV_LOOP_FORWARD);
        }
        EXPECT_FALSE(keyboard()->key(51)->hasSampleFile());
        kvSaveScreenshot(w(), QString("road-02-layer-%1-recorded").arg(m + 1));
    }

    ASSERT_NO_FATAL_FAILURE(failOnPurposeAt(3));
    // 3. Key 60 of the upper layer in the waveform editor: Loop_In dragged,
    // Ctrl+L to the next loop end found, the position dialog, Space plays.
    ASSERT_NO_FATAL_FAILURE(selectLayer(1));
    ASSERT_NO_FATAL_FAILURE(selectKey(60));
    KVmsl_key& key60 = project->multisamples[1].keys[60];
    kvSaveScreenshot(w(), "road-03-key-60");
    const int loopInBefore = key60.Loop_In;
    const QPoint loopIn = labelCentre("Loop_In");
    drag(loopIn, loopIn + QPoint(40, 0));
    EXPECT_GT(key60.Loop_In, loopInBefore) << "the drag did not move Loop_In";
    EXPECT_EQ(waveform()->marker("Loop_In")->x(), key60.Loop_In);

    std::vector<int32_t> candidates;
    for (int32_t c : key60.loopOutCandidates)
        if (c > 0)
            candidates.push_back(c);
    ASSERT_GE(candidates.size(), 2u) << "the loop search found fewer than two loop ends";
    int32_t expected = candidates[0];
    for (size_t i = 0; i + 1 < candidates.size(); ++i)
        if (key60.Loop_Out == candidates[i])
            expected = candidates[i + 1];
    waveform()->setFocus();
    shortcut(Qt::Key_L, Qt::ControlModifier);
    EXPECT_EQ(key60.Loop_Out, expected);
    EXPECT_EQ(waveform()->marker("Loop_Out")->x(), expected);

    int shownValue = -1;
    QString shownName;
    answer = [&](QWidget* modal) {
        if (auto* dialog = qobject_cast<MarkerPositionDialog*>(modal)) {
            shownName = dialog->findChild<QLabel*>("label_markerName")->text();
            shownValue = dialog->findChild<QSpinBox*>("spinBox_samples")->value();
            kvSaveScreenshot(dialog, "road-03-marker-position");
            dialog->reject();
        }
    };
    const QPoint loopInNow = labelCentre("Loop_In");
    mouse(QEvent::MouseButtonPress, loopInNow, Qt::RightButton, Qt::RightButton);
    mouse(QEvent::MouseButtonRelease, loopInNow, Qt::RightButton, Qt::NoButton);
    EXPECT_EQ(shownName, "Loop In");
    EXPECT_EQ(shownValue, key60.Loop_In);

    // The program's output: the JACK server's playback device, chosen in the
    // Input/Output dock; a capture client of the test listens to it.
    KVjackTap tap(2, "kvroad tap");
    ASSERT_TRUE(tap.ok());
    {
        auto* outputs = panelChild<QComboBox>(MainWindowTester::inputOutputWidget(*w()), "comboBox_audioOutDevice");
        const int system = outputs->findText("system");
        ASSERT_GE(system, 0) << "no JACK playback device in the list";
        outputs->setCurrentIndex(system);
    }
    ASSERT_TRUE(kvWaitUntil([&] { return tap.listenTo(KVaudio_jackClientName()); }, 20))
        << KVaudio_jackClientName();
    kvRepeatOnXrun(watch, "Space plays the note", [&] {
        tap.arm();
        waveform()->setFocus();
        shortcut(Qt::Key_Space);
        EXPECT_TRUE(kvWaitUntil([&] {
            QApplication::processEvents();
            return tap.firstSound() >= 0;
        }, 20)) << "no frame of the note left the output";
        EXPECT_TRUE(waveform()->marker("Play")->isVisible());
        kvSaveScreenshot(w(), "road-03-playing");
        shortcut(Qt::Key_Space); // stops it
        EXPECT_TRUE(kvWaitUntil([&] {
            QApplication::processEvents();
            return !KVaudio_isKeySamplePlaying();
        }, 20));
    });

    ASSERT_NO_FATAL_FAILURE(failOnPurposeAt(4));
    // 4. Edit > Normalize: the project to -1 dB; Edit > Auto-Note/Auto-Loop
    // for all: the lower layer detected again.
    // A batch command runs as a job: the dialog's buttons come back when it
    // has ended, and only then is it closed (the answerer is asked again).
    bool normalizeStarted = false;
    answer = [&](QWidget* modal) {
        if (modal->objectName() != "NormalizeDialog")
            return;
        auto* close = modal->findChild<QPushButton*>("pushButton_close");
        if (!normalizeStarted) {
            normalizeStarted = true;
            modal->findChild<QDoubleSpinBox*>("doubleSpinBox_db")->setValue(-1.0);
            modal->findChild<QPushButton*>("pushButton_normalizeProject")->click();
            return;
        }
        if (w()->modelFacade()->isJobRunning() || !close->isEnabled())
            return;
        kvSaveScreenshot(modal, "road-04-normalized");
        close->click();
    };
    ASSERT_TRUE(choose({"Edit", "Normalize"}));
    for (int m = 0; m < 2; ++m) {
        for (int key : kKeys) {
            SCOPED_TRACE(testing::Message() << kLayers[m] << " key " << key);
            double left = 0.0, right = 0.0;
            char message[KV_MSG_SIZE] = "";
            ASSERT_EQ(KVkey_measurePeak(&left, &right, project, &project->multisamples[m], key, false, message), 1)
                << message;
            EXPECT_NEAR(KVutil_linearToDb(std::max(left, right)), -1.0, 0.05);
        }
    }
    // The note start of key 60 in the lower layer dragged off first, so the
    // detection has something to find again.
    ASSERT_NO_FATAL_FAILURE(selectLayer(0));
    std::map<int, KVmsl_key> beforeDetection;
    for (int key : kKeys)
        beforeDetection[key] = project->multisamples[0].keys[key];
    ASSERT_NO_FATAL_FAILURE(selectKey(60));
    const QPoint noteIn = labelCentre("Note_In");
    drag(noteIn, noteIn - QPoint(60, 0));
    ASSERT_LT(project->multisamples[0].keys[60].Note_In, beforeDetection[60].Note_In - 2000)
        << "the drag did not move Note_In";
    bool autoStarted = false;
    answer = [&](QWidget* modal) {
        if (modal->objectName() != "AutoDialog")
            return;
        modal->findChild<QCheckBox*>("checkBox_autoNote")->setChecked(true);
        modal->findChild<QCheckBox*>("checkBox_autoLoop")->setChecked(true);
        modal->findChild<QRadioButton*>("radioButton_autoLoop_useMultisample")->setChecked(true);
        modal->findChild<QRadioButton*>("radioButton_processInMultisample")->setChecked(true);
        auto* cancel = modal->findChild<QPushButton*>("pushButton_cancel");
        if (!autoStarted) {
            autoStarted = true;
            modal->findChild<QPushButton*>("pushButton_start")->click();
            return;
        }
        if (w()->modelFacade()->isJobRunning() || !cancel->isEnabled())
            return;
        kvSaveScreenshot(modal, "road-04-auto-detected");
        cancel->click();
    };
    ASSERT_TRUE(choose({"Edit", "Auto-Note/Auto-Loop for all"}));
    for (int key : kKeys) {
        SCOPED_TRACE(key);
        const KVmsl_key& k = project->multisamples[0].keys[key];
        EXPECT_NEAR(k.Note_In, beforeDetection[key].Note_In, 441) << "note start found again";
        EXPECT_LT(k.Note_In, k.Loop_In);
        EXPECT_LT(k.Loop_In, k.Loop_Out);
        EXPECT_LE(k.Loop_Out, k.Note_Out);
    }

    ASSERT_NO_FATAL_FAILURE(failOnPurposeAt(5));
    // 5. Import/Export > Export selected Project as: SoundFont 2, SFZ and a
    // WAV set, with the proposed settings.
    const QString out = documents() + "/Export";
    ASSERT_TRUE(QDir().mkpath(out + "/wav"));
    QStringList exportDialogs;
    answer = [&](QWidget* modal) {
        if (auto* settings = qobject_cast<ExportSettingsDialog*>(modal)) {
            exportDialogs << settings->windowTitle();
            kvSaveScreenshot(settings, "road-05-export-settings-" + QString::number(exportDialogs.size()));
            settings->accept();
        } else if (auto* naming = qobject_cast<ExportNamingDialog*>(modal)) {
            exportDialogs << naming->windowTitle();
            prompts.choose(out + "/wav");
            naming->findChild<QPushButton*>("pushButton_browse")->click();
            kvSaveScreenshot(naming, "road-05-wav-naming");
            naming->findChild<QPushButton*>("pushButton_export")->click();
        }
    };
    const QString exportMenu = "Export selected Project as ...";
    prompts.choose(out + "/Road.sf2");
    ASSERT_TRUE(choose({"Import/Export", exportMenu, "SoundFont2 (*.sf2)"}));
    ASSERT_NO_FATAL_FAILURE(waitForJob());
    prompts.choose(out + "/Road.sfz");
    ASSERT_TRUE(choose({"Import/Export", exportMenu, "Cakewalk Dimension (*.sfz)"}));
    ASSERT_NO_FATAL_FAILURE(waitForJob());
    ASSERT_TRUE(choose({"Import/Export", exportMenu, "WAV-Files"}));
    ASSERT_NO_FATAL_FAILURE(waitForJob());
    EXPECT_EQ(exportDialogs, QStringList({"Export Settings - SoundFont2 (*.sf2)",
                                          "Export Settings - Cakewalk Dimension (*.sfz)",
                                          "Export Settings - WAV-Files", "Wav Export"}));
    for (const Prompt::Message& m : prompts.messages)
        EXPECT_NE(m.title, "Error") << m.text.toStdString();
    ASSERT_TRUE(QFileInfo::exists(out + "/Road.sf2"));
    ASSERT_TRUE(QFileInfo::exists(out + "/Road.sfz"));
    const QStringList wavs = QDir(out + "/wav").entryList({"*.wav"}, QDir::Files);
    EXPECT_EQ(wavs.size(), 10) << wavs.join(", ").toStdString();
    const QString sfz = QString::fromUtf8(kvReadFile((out + "/Road.sfz").toStdString()));
    EXPECT_EQ(sfz.count("<region>"), 10) << sfz.toStdString();
    kvSaveScreenshot(w(), "road-05-exported");

    ASSERT_NO_FATAL_FAILURE(failOnPurposeAt(6));
    // 6. fluidsynth plays the bank: every recorded key at both layers'
    // velocities, at the take's pitch and level, and key 51 between two of them.
    std::vector<KVnote> notes;
    double at = 0.5;
    for (int m = 0; m < 2; ++m)
        for (int key : kKeys) {
            notes.push_back({key, kVelocities[m], at, at + 0.9});
            at += 2.0;
        }
    notes.push_back({51, 127, at, at + 0.9});
    const std::string rendered = (out + "/rendered.wav").toStdString();
    EXPECT_EQ(kvPlaySoundFont((out + "/Road.sf2").toStdString(), notes, rendered), "");
    const Audio heard = readWav(rendered);
    ASSERT_EQ(heard.rate, 44100);
    const int skip = 4410, span = 11025;  // 100 ms into the note, 250 ms of it
    std::map<int, double> takePitch;
    double worstCents = 0.0, worstDb = 0.0;
    for (size_t n = 0; n + 1 < notes.size(); ++n) {
        const KVnote& note = notes[n];
        const int m = n < 5 ? 0 : 1;
        SCOPED_TRACE(testing::Message() << "key " << note.key << " velocity " << note.velocity);
        const Audio take = readWav(takePath(m, note.key));
        const int noteIn = project->multisamples[m].keys[note.key].Note_In;
        const int onset = static_cast<int>(note.on * heard.rate);
        const double source = pitchHz(take, noteIn + skip, span, nominalHz(note.key));
        const double played = pitchHz(heard, onset + skip, span, nominalHz(note.key));
        if (m == 1)
            takePitch[note.key] = source;
        EXPECT_NEAR(cents(played, source), 0.0, 10.0) << source << " Hz recorded, " << played << " Hz played";
        worstCents = std::max(worstCents, std::abs(cents(played, source)));
        for (int c = 0; c < 2; ++c) {
            const double level = decibels(rms(heard.channel[c], onset + skip, span),
                                          rms(take.channel[c], noteIn + skip, span));
            EXPECT_NEAR(level - kPlayerGainDb, 0.0, 1.0) << "channel " << c;
            worstDb = std::max(worstDb, std::abs(level - kPlayerGainDb));
        }
    }
    RecordProperty("largest_pitch_difference_cents", QString::number(worstCents, 'f', 2).toStdString());
    RecordProperty("largest_level_difference_db", QString::number(worstDb, 'f', 2).toStdString());
    std::printf("[ measured ] the bank against the takes: pitch within %.2f cents, level within %.2f dB\n",
                worstCents, worstDb);
    const KVnote& between = notes.back();
    const int onset = static_cast<int>(between.on * heard.rate);
    EXPECT_GT(rms(heard.channel[0], onset + skip, span), 0.01) << "key 51 is silent";
    const double played = pitchHz(heard, onset + skip, span, nominalHz(51));
    const double fromBelow = cents(played, takePitch[48] * std::pow(2.0, 3 / 12.0));
    const double fromAbove = cents(played, takePitch[54] * std::pow(2.0, -3 / 12.0));
    EXPECT_LT(std::min(std::abs(fromBelow), std::abs(fromAbove)), 10.0)
        << "key 51 is no transposed neighbour: " << played << " Hz";

    ASSERT_NO_FATAL_FAILURE(failOnPurposeAt(7));
    // 7. Saved, quit through the question, started again and opened: the
    // same keys, markers and view, the same files.
    ASSERT_NO_FATAL_FAILURE(selectLayer(1));
    ASSERT_NO_FATAL_FAILURE(selectKey(60));
    editor()->findChild<QPushButton*>("pushButton_fitToViewLoop")->click();
    drag(waveform()->viewport()->rect().center() + QPoint(0, 40),
         waveform()->viewport()->rect().center() + QPoint(30, 40));
    const QRectF view60 = waveform()->visibleSceneRect();
    kvSaveScreenshot(w(), "road-07-before-quit");
    shortcut(Qt::Key_S, Qt::ControlModifier);
    EXPECT_FALSE(project->modified);
    std::vector<KVmsl> layersBefore(project->multisamples, project->multisamples + 2);
    const std::map<QString, QByteArray> before = filesBelow(documents());
    prompts.messages.clear();
    prompts.answer(QMessageBox::Yes);
    shortcut(Qt::Key_Q, Qt::ControlModifier);
    ASSERT_EQ(prompts.texts(), QStringList({"Do you really want to quit?"}));
    ASSERT_FALSE(w()->isVisible()) << "the window did not close";
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(data.path()) + "/Kestrelvane.prefs"));
    EXPECT_FALSE(kvWindowStateValue("MainWindow/State").toByteArray().isEmpty());

    // A new process: the engine and its project array start empty. The
    // wizard opens again (its preference is on); the user cancels it.
    destroyWindow();
    KVinit_reset();
    KVprj_reset();
    bool wizardAgain = false;
    answer = [&](QWidget* modal) {
        if (auto* wizard = qobject_cast<ProjectWizard*>(modal)) {
            wizardAgain = true;
            wizard->reject();
        }
    };
    ASSERT_NE(window(), nullptr);
    EXPECT_TRUE(wizardAgain);
    prompts.choose(projects + "/Road.KVprj");
    shortcut(Qt::Key_O, Qt::ControlModifier);
    project = model()->currentProjectForEdit();
    ASSERT_NE(project, nullptr);
    EXPECT_STREQ(project->name, "Road");
    for (int m = 0; m < 2; ++m)
        for (int key = 0; key < KV_KEYS; ++key) {
            SCOPED_TRACE(testing::Message() << kLayers[m] << " key " << key);
            const KVmsl_key& now = project->multisamples[m].keys[key];
            const KVmsl_key& was = layersBefore[m].keys[key];
            EXPECT_EQ(std::memcmp(&now, &was, sizeof now), 0);
        }
    ASSERT_NO_FATAL_FAILURE(selectLayer(1));
    ASSERT_NO_FATAL_FAILURE(selectKey(60));
    // The view state keeps its scales as floats: the same view to well
    // within a frame.
    const QRectF shown = waveform()->visibleSceneRect();
    EXPECT_NEAR(shown.left(), view60.left(), 0.5);
    EXPECT_NEAR(shown.width(), view60.width(), 0.5);
    EXPECT_NEAR(shown.top(), view60.top(), 0.5);
    EXPECT_NEAR(shown.height(), view60.height(), 0.5);
    kvSaveScreenshot(w(), "road-07-opened-again");
    const std::map<QString, QByteArray> after = filesBelow(documents());
    for (const auto& file : before) {
        if (file.first.endsWith(".ini") || file.first.endsWith(".prefs") || file.first.endsWith("kv_init_log.txt"))
            continue;
        ASSERT_TRUE(after.count(file.first)) << file.first.toStdString();
        EXPECT_TRUE(after.at(file.first) == file.second) << file.first.toStdString() << " changed";
    }
    stopGivingUp();
    EXPECT_TRUE(answerer.texts.isEmpty()) << answerer.texts.join('\n').toStdString();
}

}  // namespace
