// The recording dialog: records every selected key of one multisample, of a
// project or of all projects, key by key. For each key it makes the key's
// project and multisample current, counts down the record pause, captures the
// audio input while the note plays (through the model's MIDI, by the hosted
// plug-in offline, or by the user's hand in semi-automatic mode), stores and
// analyses the take and goes on with the next key.
//
// Modal, GUI thread only. The countdowns run on Qt timers of this thread; the
// note-on and note-off of a take are timed by the frames the take has
// captured, so the lead-in and the held note in the file do not depend on how
// promptly a busy machine runs this thread: a device's input callback sends
// them itself (this thread only follows them); the hosted plug-in gets them
// from this thread's poll of the frames.
//
// A take is recorded again, at most three times, when the audio input lost
// frames during it, and when its lead-in was not silent: a note still
// sounding (its note-off lost) is stopped first with a note-off and All Notes
// Off. When a key does not succeed, the pass stops with a message naming it.
// A take without signal (a silent or stopped instrument) is never saved; an
// input device that goes away stops the pass at once.
//
// Which keys are recorded, when a take is recorded again, what becomes of a
// silent key and where a take lands are the pass's rules (KVrecordingPass);
// the dialog drives them and shows what they decide.
//
// A take is saved and analysed as a job (kv_job.h) over a copy of the take
// and of its project, and its loop end searched as a second one behind a
// progress window; the next key starts only once both have ended and their
// result is on the key. Closing the dialog meanwhile cancels the job and
// closes once it has ended: a take already written keeps its file, and its
// record what the analysis found (a loop whose search did not end is left
// off).
#pragma once

#include "ProgressDialog.h"
#include "kv_recording_pass.h"
#include "kv_records.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Ui {
class RecordDialog;
}
class KestrelvaneModel;
class KVjob;
struct KVaudiosegment;
struct KVtakeProgress;

class RecordDialog : public QDialog {
    Q_OBJECT
public:
    RecordDialog(KestrelvaneModel* model, const QString& title, int32_t scope, QWidget* parent = nullptr);
    ~RecordDialog() override;

    // Appends one line to the message log.
    void log(const QString& text);
    // True when the current take is rendered offline by the hosted plug-in.
    bool isOfflineBounce() const;
    // What the pass records (a RecordScope value).
    int32_t recordScope() const { return scope; }

    void loadSettings();
    void saveSettings();

protected:
    // Closing while a take's job runs cancels the job and closes at its end.
    void done(int result) override;

private slots:
    void on_pushButton_startRecording_clicked();
    void on_pushButton_close_clicked();
    void on_pushButton_startCountdown_clicked();
    void on_pushButton_toggleOscillator_toggled(bool on);
    void on_doubleSpinBox_volume_valueChanged(double value);
    void on_radioButton_oscTypeSine_toggled(bool selected);
    void on_radioButton_oscTypeRect_toggled(bool selected);
    void on_radioButton_oscTypeSaw_toggled(bool selected);
    void onCountdownTimeout();
    void onRecordingTimerTimeout();
    void onUpdateTimerTimeout();
    void onNoteTimerTimeout();
    void onAccepted();
    void onRejected();

signals:
    // A take's note went out from the input callback when the take held
    // `frame` frames (status with the layer's channel, key, velocity).
    void takeNoteSent(int status, int key, int velocity, int frame);
    // The pass went through to its end with `keys` takes kept.
    void passFinished(int keys);

private:
    friend class RecordDialogTester;

    // Fills the pass's record list for the scope; false with the reason in
    // message.
    bool buildRecordList(QString* message);
    // Prepares the next key to record, or ends the pass.
    void nextKey();
    // The automatic countdown of the current key, then its capture.
    void startCountdown();
    void startCapture();
    // The current key once more after a spoilt take (the reason in the log),
    // or, when it has been recorded again as often as allowed, the end of the
    // pass with `failure` in an error box.
    void recordKeyAgain(const QString& reason, const QString& failure);
    // The lead-in of the current take was not silent: stops the take, sends
    // note-off and All Notes Off and watches the input for silence.
    void silenceHungNote(float peak);
    void watchForSilence(const KVtakeProgress& take);
    // Follows the notes the input callback sends for the take.
    void followCallbackNotes(const KVtakeProgress& take);
    // Shows the message in an error box and ends the pass.
    void stopPass(const QString& message);
    // A device or the server went away: the pass stops with the message; the
    // dialog closes only when it is to close after recording.
    void stopPassOnDeviceError(const QString& message);
    // The current layer's input device went away, or is gone as its key
    // begins: ends the pass with a message naming the device. False, doing
    // nothing, while the device is there (always for plug-in layers).
    // askServer: look the device up now rather than read the engine's flag.
    bool stopIfInputGone(bool askServer = false);
    // A take without signal is recorded once more; a key silent twice is
    // left as it was (its older file kept), listed at the end of the pass,
    // and after three such keys in a row the user is asked whether to stop.
    // True when the take holds a signal and may be saved.
    bool checkTakeSignal(KVaudiosegment* takeBuffer);
    // The keys that gave no signal, in one box at the end of the pass.
    void reportSilentKeys();
    // "NOTE 60 (c3)", as the log names the current key.
    QString currentNoteText() const;
    // Starts the job that writes and analyses the take of the recording
    // buffer; its end goes on with the loop search or the take's end.
    void saveAndAnalyseTake(KVaudiosegment* takeBuffer);
    // Starts a job over the take (the loop search when `search`); null, the
    // pass stopped, when none can start.
    KVjob* startTakeJob(const std::shared_ptr<KVrecordedTake>& take, bool search,
                        std::function<KVjobOutcome(std::string* message)> work);
    void searchLoopOut(const std::shared_ptr<KVrecordedTake>& take);
    // On the window's thread when a take's job has ended, the dialog still
    // there or not: puts the result on the key and goes on with the pass.
    static void takeJobEnded(QPointer<RecordDialog> self, KestrelvaneModel* model,
                             const std::shared_ptr<KVrecordedTake>& take, bool search, KVjobOutcome outcome,
                             const QString& message);
    // The analysed take is on its key: shows it and goes on with the pass.
    void completeTake(const KVrecordedTake& take);
    // The result the dialog closes with once its take's job has ended; -1
    // while no close waits.
    int closeWhenJobEnds = -1;
    // Ends any capture and silences the instrument.
    void stopRecording();
    void sendToCurrentMultisample(unsigned char status, int data1, int data2);
    int oscillatorType() const;
    void playOscillator();

    std::unique_ptr<Ui::RecordDialog> ui;
    KestrelvaneModel* model;
    // The job saving or analysing the current take, while it runs; the
    // pass's own controls wait for it.
    QPointer<KVjob> takeJob;
    WaitingWidgets waiting;
    QTimer countdownTimer;
    QTimer recordingTimer;
    QElapsedTimer countdownClock;
    QTimer updateTimer;
    // Watches the take's frames for the note-on and the note-off; a member,
    // so a stop also cancels a pending note.
    QTimer noteTimer;
    // Silencing: after a lead-in that was not silent, waiting for silence.
    // CallbackNotes: the input callback sends the take's notes.
    enum class NoteStage { Idle, Silencing, CallbackNotes };
    NoteStage noteStage = NoteStage::Idle;
    bool noteOnShown = false;
    int32_t noteOnFrame = 0;
    double heldSeconds = 0.0;
    QString title;
    int32_t scope;
    KVrecordingPass pass;
    int32_t lastRecordedKey = -1;
    // How long the input may take to fall silent after All Notes Off.
    double silenceWaitSeconds = 0.0;
    double noteLength = 0.0;
    double releaseLength = 0.0;
    float countdownSeconds = 0.0f;
    float nextAnnouncement = 0.0f;
};
