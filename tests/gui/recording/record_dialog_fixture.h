// The recording dialog over a model facade in a temporary data folder, with
// the audio input played by the test: a recording buffer in 44.1 kHz stereo
// 16 bit, filled in blocks of 0.1 s (ten blocks a second at most) with
// silence, a square wave from 0.5 s for the note's length, then silence.
// Chosen takes lose a block of input on the way, as the stream callback
// sees it when an ALSA device or the JACK server reports an xrun; hold a
// block of digital zeros, as a cycle the instrument's output lost; or, from a JACK
// input, come with an xrun the server reported, their block after the note's
// first one being that block once more (a late client's stale buffer) or
// not.
#pragma once

#include "KestrelvaneModel.h"
#include "RecordDialog.h"
#include "kv_audio.h"
#include "kv_filesystem.h"
#include "kv_keyfiles.h"
#include "kv_modal_answerer.h"
#include "kv_projects.h"
#include "kv_recording_listener.h"
#include "kv_recording_project.h"
#include "kv_screenshot.h"
#include "kv_test_support.h"
#include "kv_util.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class RecordDialogTester {
public:
    static bool buildRecordList(RecordDialog& d, QString* message) { return d.session->buildRecordList(message); }
    static int recordCount(const RecordDialog& d) { return static_cast<int>(d.session->pass().list().size()); }
    static const RecordListEntry* recordList(const RecordDialog& d)
    {
        return d.session->pass().list().empty() ? nullptr : d.session->pass().list().data();
    }
    static int selectedKeyCount(const RecordDialog& d) { return d.session->pass().selectedKeyCount(); }
    static int emptyKeyCount(const RecordDialog& d) { return d.session->pass().emptyKeyCount(); }
    static int doneCount(const RecordDialog& d) { return d.session->pass().doneCount(); }
    static int currentKey(const RecordDialog& d) { return d.session->pass().currentKey(); }
    static void recordingTick(RecordDialog& d) { d.session->showRecordingTick(); }
    // No timer of the pass runs: nothing more happens without the user.
    static bool idle(const RecordDialog& d) { return d.session->isIdle(); }
};

// A window of the dialog (the loop search's progress, a question) drawn over
// the middle of the recording dialog, as the two show on the screen.
inline QImage dialogWithWindowOver(QWidget* dialog, QWidget* window)
{
    QImage picture = kvGrab(dialog);
    const QImage over = kvGrab(window);
    QPainter painter(&picture);
    painter.drawImage((picture.width() - over.width()) / 2, (picture.height() - over.height()) / 2, over);
    painter.setPen(Qt::darkGray);
    painter.drawRect((picture.width() - over.width()) / 2, (picture.height() - over.height()) / 2,
                     over.width() - 1, over.height() - 1);
    return picture;
}

// The instrument: feeds the recording buffer while the recording flag is set.
class FakeInput {
public:
    explicit FakeInput(double noteSeconds) : noteSeconds_(noteSeconds)
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] { feed(); });
        timer_.start(10);
    }
    void setNoteSeconds(double seconds) { noteSeconds_ = seconds; }
    // The takes, counted from 1 as they start, whose second block comes with
    // an xrun of the device.
    void dropInputInTakes(std::set<int> takes) { dropIn_ = std::move(takes); }
    // The takes, counted from 1, during which the server reports an xrun
    // (the input then runs on JACK, until the input goes): with the block
    // after the note's first one a repeat of it, or whole.
    void xrunInTakes(std::set<int> stale, std::set<int> whole)
    {
        stale_ = std::move(stale);
        xrunWhole_ = std::move(whole);
        KVaudio_getRecorder()->inputOnJack = true;
    }
    ~FakeInput()
    {
        if (!stale_.empty() || !xrunWhole_.empty())
            KVaudio_getRecorder()->inputOnJack = false;
    }
    // The takes, counted from 1, whose block from the given frame on (a
    // block's first frame) is digital zeros, as a cycle the instrument's
    // output lost leaves the input.
    void zerosInTakes(std::map<int, int> firstFrames) { zeros_ = std::move(firstFrames); }
    int takesStarted() const { return takes_; }
    // Plays take `take` (counted from 1) at other levels: a noise of
    // +-noise under the whole take and the note's square wave at +-note
    // (0: the instrument gives nothing).
    void setTakeLevels(int take, int noise, int note) { levels_[take] = {noise, note}; }

private:
    void feed()
    {
        if (!KVaudio_isRecording())
            return;
        KVaudioengine* engine = KVaudio_getRecorder();
        const int frames = 4410;
        const int first = engine->recordBuffer.position;
        if (first == 0)
            ++takes_;
        const int noteStart = 22050;
        const int noteEnd = noteStart + static_cast<int>(noteSeconds_ * 44100);
        std::vector<int16_t> block(static_cast<size_t>(frames) * 2);
        const auto level = levels_.find(takes_);
        const int noise = level != levels_.end() ? level->second.first : 0;
        const int note = level != levels_.end() ? level->second.second : 12000;
        for (int i = 0; i < frames; ++i) {
            const int f = first + i;
            const int hiss = noise ? static_cast<int>((f * 7919u) % (2u * noise + 1)) - noise : 0;
            const int16_t v = static_cast<int16_t>(
                hiss + (f >= noteStart && f < noteEnd ? ((f / 50) % 2 ? -note : note) : 0));
            block[2 * i] = v;
            block[2 * i + 1] = v;
        }
        // Through the stream's buffer hand-over, with an xrun of the device.
        KVinputStatus status;
        status.xrun = first == frames && dropIn_.count(takes_);
        // The block after the note's first, flagged as the JACK layer flags
        // the buffer after an xrun.
        if (first == noteStart + frames && (stale_.count(takes_) || xrunWhole_.count(takes_))) {
            status.xrun = true;
            if (stale_.count(takes_))
                block = lastBlock_;
        }
        const auto zeros = zeros_.find(takes_);
        if (zeros != zeros_.end() && zeros->second == first)
            std::fill(block.begin(), block.end(), 0);
        lastBlock_ = block;
        KVaudio_inputBuffer(engine, block.data(), frames, status);
    }

    double noteSeconds_;
    std::set<int> dropIn_;
    std::set<int> stale_, xrunWhole_;
    std::vector<int16_t> lastBlock_;
    std::map<int, std::pair<int, int>> levels_;
    std::map<int, int> zeros_;
    int takes_ = 0;
    QTimer timer_;
};

// Follows a pass's note-ons: at each one the take before it must be on its
// key (no job of the dialog running, every earlier key of `keys` with its
// file, its note and its forward loop found), or `early` says which was not.
struct TakeOrderWatch {
    std::vector<int> noteOns;
    std::vector<std::string> early;

    void watch(RecordDialog* dialog, KestrelvaneModel* model, const KVmsl* layer, std::vector<int> keys)
    {
        QObject::connect(dialog, &RecordDialog::takeNoteSent, [=](int status, int key, int, int) {
            if ((status & 0xF0) != 0x90)
                return;
            noteOns.push_back(key);
            if (model->isJobRunning())
                early.push_back("a job runs at the note-on of " + std::to_string(key));
            for (int before : keys) {
                if (before >= key)
                    break;
                const KVmsl_key& k = layer->keys[before];
                if (!KVkey_sampleFileExists(model->currentProject(), layer, before) || !k.hasSample
                    || !(k.Note_In < k.Note_Out && k.Loop_In < k.Loop_Out && k.loopMode == KV_LOOP_FORWARD))
                    early.push_back("key " + std::to_string(before) + " not saved and analysed at the note-on of "
                                    + std::to_string(key));
            }
        });
    }
};

class RecordDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(data.valid());
        // The test plays the input (FakeInput) in place of a running stream.
        ASSERT_TRUE(kvStartRecordingTest(model));
        model.addListener(&listener);
        // Each message the model sends with the frames the take held when it went out.
        listener.onEntry = [this](const std::string& entry) {
            if (entry.rfind("onSendMidi", 0) == 0)
                midi.push_back({entry, sentAtFrame >= 0 ? sentAtFrame : KVaudio_takeProgress().frames});
        };
    }
    void TearDown() override
    {
        dialog.reset();
        KVprj_reset();
        KVaudio_resetEngineState();
    }

    // A current project with `layers` multisamples named "Layer 1", ... that
    // record keys `keys` with short notes and no pause.
    KVprj* addProject(const char* name, int layers, std::vector<int> keys = {60})
    {
        KVprj* p = kvAddRecordingProject(model, name, data.path(), layers, keys);
        EXPECT_NE(p, nullptr);
        return p;
    }
    // The key's WAV file of the current multisample, written by hand.
    void writeKeyFile(int key)
    {
        const std::string path = KVkey_samplePath(key, model.currentProject(), model.currentMultisample()->name);
        ASSERT_TRUE(kvWriteFile(KVutil_localPath(path), QByteArray("RIFF")));
    }

    RecordDialog* open(int32_t scope, const char* title = "Record selected Multi-Sample")
    {
        dialog = std::make_unique<RecordDialog>(&model, title, scope);
        // A take's notes go out from the input callback, not through the
        // model: listed with the model's messages in its notation, at the
        // frame they went out at.
        QObject::connect(dialog.get(), &RecordDialog::takeNoteSent, [this](int status, int key, int velocity, int frame) {
            sentAtFrame = frame;
            listener.onEntry("onSendMidi(" + std::to_string(status) + " " + std::to_string(key) + " "
                             + std::to_string(velocity) + ",0)");
            sentAtFrame = -1;
        });
        dialog->show();
        return dialog.get();
    }
    template <typename T = QWidget>
    T* child(const char* name) const
    {
        return dialog->findChild<T*>(name);
    }
    // One project whose only key's take, of the given seconds, goes through
    // a forward loop search (from a fifth of the note, windows a quarter of
    // it long), and the dialog open over it, recording the key even though
    // it has a file.
    void openOverALoopSearch(double noteSeconds)
    {
        KVprj_reset();
        addProject("Organ", 1, {60});
        kvSearchForwardLoop(model.currentMultisampleForEdit()->recordsettings, noteSeconds);
        open(RecordScope::SelectedMultisample);
        child<QCheckBox>("checkBox_recordOnlyEmptyKeySamples")->setChecked(false);
    }
    void start()
    {
        clock.start();
        child<QPushButton>("pushButton_startRecording")->click();
    }
    // The log's lines without the empty ones.
    QStringList logLines() const
    {
        QStringList lines;
        for (const QString& line : child<QPlainTextEdit>("plainTextEdit_messages")->toPlainText().split('\n'))
            if (!line.trimmed().isEmpty())
                lines.append(line.trimmed());
        return lines;
    }
    // Generous: returns as soon as the line is there.
    bool waitForLog(const QString& text, int timeout = 60000)
    {
        return QTest::qWaitFor([&] { return logLines().join('\n').contains(text); }, timeout);
    }
    // The message of the error box that ended the pass (the dialog closed).
    QString stopMessage(const KVmodalAnswerer& answerer)
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !answerer.texts.isEmpty(); }, 60000))
            << logLines().join('\n').toStdString();
        EXPECT_EQ(answerer.titles, QStringList{"Error"});
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(dialog->result(), QDialog::Rejected);
        EXPECT_TRUE(QTest::qWaitFor([&] { return RecordDialogTester::idle(*dialog); }, 60000));
        return answerer.texts.value(0);
    }
    std::vector<std::string> midiSent() const
    {
        std::vector<std::string> sent;
        for (const auto& m : midi)
            sent.push_back(m.entry);
        return sent;
    }

    struct Midi {
        std::string entry;
        int32_t frame;
    };
    KVtestDataFolder data;
    KestrelvaneModel model;
    KVrecordingListener listener;
    std::vector<Midi> midi;
    int32_t sentAtFrame = -1; // the frame a take's note went out at, while it is told
    QElapsedTimer clock;
    std::unique_ptr<RecordDialog> dialog;
};
