// One recording pass as the engine runs it: every selected key of one
// multisample, of a project or of all projects, key by key. For each key it
// makes the key's project and multisample current, counts down the record
// pause, captures the audio input while the note plays (through the model's
// MIDI, by the hosted plug-in offline, or by the user's hand in
// semi-automatic mode), saves and analyses the take as jobs and goes on with
// the next key.
//
// The session runs on the window's thread's event loop (QtCore only) and
// tells a view what happens: its log lines, the state of its controls, the
// boxes to show and the questions to ask. The view's buttons call the
// session; the session never touches a widget.
//
// The note-on and note-off of a take are timed by the frames the take has
// captured, so the lead-in and the held note in the file do not depend on
// how promptly a busy machine runs this thread: a device's input callback
// sends them itself (the session only follows them); the hosted plug-in gets
// them from the render thread.
//
// A take is recorded again, at most three times, when the audio input lost
// frames during it, and when its lead-in was not silent: a note still
// sounding (its note-off lost) is stopped first with a note-off and All Notes
// Off, and the input must fall silent within the longer of the key's release
// and one second. A take without signal is never saved (KVrecordingPass
// decides what becomes of the key). An input device or server that goes away
// stops the pass at once and saves nothing of the key.
//
// A take is saved and analysed as a job over a copy of the take and of its
// project, and its loop end searched as a second one; the next key starts
// only once both have ended and their result is on the key. The take names
// its project by its session identity: its result lands on that project
// wherever it stands, and is dropped with the facade's status message when
// the project was closed. A result arriving after the session has gone still
// lands on its key.
#pragma once

#include "kv_recording_pass.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class KestrelvaneModel;
class KVjob;
enum class KVjobOutcome;
struct KVaudiosegment;
struct KVtakeProgress;

// The options of a pass as the user sets them; read again at each key, as
// they may change between keys.
struct KVrecordingOptions {
    bool onlyEmpty = true;  // keys with a sample are skipped
    bool keepLocked = true; // locked keys with a sample are skipped
    bool closeAfter = true; // the view closes when the pass ends
    bool verbose = true;    // the device lines in the log
    // Semi-automatic mode: the countdown before a take and the longest take.
    double countdownSeconds = 0.0;
    double maxSeconds = 20.0;
};

// What the pass's controls show.
struct KVrecordingControls {
    QString keyInfo;          // "Next Key: 60", the countdown or the seconds recorded
    QString recordedSize;     // the take's size in MB
    bool countdownRunning = false; // the semi-automatic countdown or take runs
    bool startEnabled = true;      // a pass may be started
    bool semiEnabled = false;      // the semi-automatic controls take a click
    bool jobRunning = false;       // a take's job runs: the pass's controls wait
    int progress = 0;              // percent of the keys done
    int totalKeys = -1;            // -1 until the first key was looked for
    int doneKeys = 0;
};

// The view of a session (the recording dialog; a test's recorder).
class KVrecordingView {
public:
    virtual ~KVrecordingView() = default;
    virtual KVrecordingOptions options() const = 0;
    virtual void log(const QString& line) = 0;
    virtual void showControls(const KVrecordingControls& controls) = 0;
    // A countdown begins: the tuning oscillator stops.
    virtual void countdownStarted() = 0;
    // Boxes: an error, an information and the list of keys without signal.
    virtual void showError(const QString& message) = 0;
    virtual void showInformation(const QString& message) = 0;
    virtual void showNoSignal(const QString& message) = 0;
    // Three silent keys in a row: true when the pass is to stop.
    virtual bool askToStop(const QString& question) = 0;
    // Semi-automatic mode: the user keeps the take (with the key's name) or
    // discards it.
    virtual bool keepTake(std::string* keyName) = 0;
    // The loop search of a take runs as this job.
    virtual void loopSearchStarted(KVjob* job) = 0;
    // The view is closing while a take still waits for its loop search:
    // wait for the search and close at its end, or keep the take without its
    // loop and close as soon as its job has stopped. Unanswered when nobody
    // is there to answer (the program quits without questions, before or
    // while it is asked): the take lands as when the session ends before an
    // answer.
    enum class LoopAnswer { Wait, KeepWithoutLoop, Unanswered };
    virtual LoopAnswer askToWaitForLoopSearch(const QString& question) = 0;
    // A take's note went out from the audio side when the take held `frame`
    // frames (status with the layer's channel, key, velocity).
    virtual void noteSent(int status, int key, int velocity, int frame) = 0;
    // The pass went through to its end with `keys` takes kept.
    virtual void passWentThrough(int keys) = 0;
    // The pass ends the view: accepted (the pass went through) or not.
    virtual void closeView(bool accepted) = 0;
};

class KVrecordingSession : public QObject {
    Q_OBJECT
public:
    KVrecordingSession(KestrelvaneModel* model, KVrecordingView* view, int32_t scope, const QString& title);
    ~KVrecordingSession() override;

    // The buttons.
    void start();
    // Semi-automatic mode: starts the countdown, or stops it (no take) or
    // the take (which is then checked and saved).
    void toggleCountdown();
    // The view closes: everything stops, the instrument is silenced. False
    // while a take's job runs: the view is closed through closeView once it
    // has ended. A take still waiting for its loop search asks the view
    // whether to wait for the search or to keep the take without its loop
    // (the job is then cancelled); any other take's job is cancelled. The
    // close holds from before the question: a job that ends while it is
    // open takes the pass no further. A search that ended then has put its
    // loop on the key, whatever the answer; a take whose save ended then
    // waits for the answer, which begins its search or keeps it without
    // its loop (not to be recorded again). A question left unanswered ends
    // the take's job as the session's end would: the take lands without its
    // loop, to be recorded again.
    bool close(bool accepted);

    // The pass's state.
    bool isActive() const { return active; }
    bool isIdle() const;
    bool isOfflineBounce() const;
    int32_t scope() const { return scope_; }
    const KVrecordingPass& pass() const { return pass_; }
    const KVrecordingControls& controls() const { return controls_; }
    // The key shown by the tuning oscillator: the current key, else 60.
    int oscillatorKey() const;

    // The record list for the scope; false with the reason in message, and
    // when no key is selected, that reason in one line in nothingSelected.
    bool buildRecordList(QString* message, QString* nothingSelected = nullptr);
    // Why a pass over the record list with these options would record no
    // key; empty when it would record one.
    QString nothingLeftToRecord(const KVrecordingOptions& options) const;
    // The semi-automatic take's display, as its timer shows it.
    void showRecordingTick();

    // How often the take's frames are looked at while a note is due: a few
    // milliseconds, well inside one buffer of most devices.
    static constexpr int kNotePollMs = 2;

private:
    void nextKey();
    void startCountdown();
    void startCapture();
    void onCountdownTick();
    void onNotePoll();
    void onTakePoll();
    void recordKeyAgain(const QString& reason, const QString& failure);
    void silenceHungNote(float peak);
    void watchForSilence(const KVtakeProgress& take);
    void followCallbackNotes(const KVtakeProgress& take);
    // Shows the message in an error box and ends the pass.
    void stopPass(const QString& message);
    // A pass stopped before its end closes the view only when the user
    // asked for a close after recording; otherwise the view stays with its
    // log, ready to start again for the remaining keys.
    void holdForRemainingKeys();
    bool stopIfInputGone(bool askServer = false);
    // While the input is closed by a call into the server past its limit
    // that opens it again once it returns, the countdown stands still (true)
    // and the log says so once.
    bool waitForInput();
    // Whether the take lost input; when it did, the key is recorded again
    // or the pass stopped, and true is returned.
    bool takeLostInput(KVaudiosegment* takeBuffer);
    bool checkTakeSignal(KVaudiosegment* takeBuffer);
    void reportSilentKeys();
    QString currentNoteText() const;
    void saveAndAnalyseTake(KVaudiosegment* takeBuffer);
    KVjob* startTakeJob(const std::shared_ptr<KVrecordedTake>& take, bool search,
                        std::function<KVjobOutcome(std::string* message)> work);
    void searchLoopOut(const std::shared_ptr<KVrecordedTake>& take);
    void answerLoopQuestion(KVrecordingView::LoopAnswer answer);
    // Lands a take left without its loop search by nobody's choice.
    void landUnfinished(KVrecordedTake& take);
    static void takeJobEnded(QPointer<KVrecordingSession> self, KestrelvaneModel* model,
                             const std::shared_ptr<KVrecordedTake>& take, bool search, KVjobOutcome outcome,
                             const QString& message);
    void completeTake(const KVrecordedTake& take);
    void stopRecording();
    void end(bool accepted);
    void sendToCurrentMultisample(unsigned char status, int data1, int data2);
    void show();

    KestrelvaneModel* model;
    KVrecordingView* view;
    int32_t scope_;
    QString title;
    KVrecordingPass pass_;
    KVrecordingControls controls_;
    // The pass runs (the view is open and not closing).
    bool active = true;
    bool waitingForInput = false;
    // The result the view closes with once its take's job has ended; -1
    // while no close waits.
    int closeWhenJobEnds = -1;
    QPointer<KVjob> takeJob;
    // The take the running job works on, and whether that job is its loop
    // search.
    std::shared_ptr<KVrecordedTake> takeInHand;
    bool takeJobSearches = false;
    // The user chose, while closing, to wait for the take's loop search, or
    // to keep the take without it.
    bool finishTakeBeforeClose = false;
    bool takeKeptWithoutLoop = false;
    // The close's question about the loop search is open.
    bool askingToClose = false;
    // Saved while that question was open, its loop search not begun: the
    // answer decides.
    std::shared_ptr<KVrecordedTake> takeAwaitingAnswer;
    QTimer countdownTimer;
    QTimer recordingTimer;
    QElapsedTimer countdownClock;
    // Waits for the take's end.
    QTimer takeTimer;
    // Watches the take's frames for the note-on and the note-off; a member,
    // so a stop also cancels a pending note.
    QTimer noteTimer;
    // Silencing: after a lead-in that was not silent, waiting for silence.
    // CallbackNotes: the input callback sends the take's notes.
    enum class NoteStage { Idle, Silencing, CallbackNotes };
    NoteStage noteStage = NoteStage::Idle;
    bool noteOnShown = false;
    double heldSeconds = 0.0;
    int32_t lastRecordedKey = -1;
    // The projects that received a take in this pass, by identity.
    std::vector<uint64_t> projectsWithTakes;
    double silenceWaitSeconds = 0.0;
    double noteLength = 0.0;
    double releaseLength = 0.0;
    float countdownSeconds = 0.0f;
    float nextAnnouncement = 0.0f;
};
