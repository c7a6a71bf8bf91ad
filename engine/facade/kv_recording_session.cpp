// The recording session: key sequence, countdown, capture and note timing,
// retakes, device checks, take saving and analysis, and where the takes land.
#include "kv_recording_session.h"

#include "KestrelvaneModel.h"
#include "KestrelvaneModelValues.h"
#include "kv_audio.h"
#include "kv_filesystem.h"
#include "kv_init.h"
#include "kv_job.h"
#include "kv_take.h"
#include "kv_util.h"

#include <algorithm>
#include <cmath>

namespace {

// The oscillator's key before the first key of a pass is prepared.
const int kOscillatorDefaultKey = 60;
const double kLeadInSeconds = KV_TAKE_LEAD_IN_SECONDS;
const int kMaxRetakes = KVrecordingPass::kMaxRetakes;
// After All Notes Off the input counts as silent again once this much of it
// stayed below the silence level.
const double kSilenceWindowSeconds = 0.1;
// The wait for that silence lasts the key's release length, at least this
// long: a layer recorded without release still gives the instrument its own.
const double kMinSilenceWaitSeconds = 1.0;
// The countdowns and the semi-automatic display.
const int kCountdownTickMs = 50;
// After the notes of a take went out, its end is looked for this often.
const int kTakeEndPollMs = 500;

QString noteName(int key)
{
    return QString::fromStdString(ModelValues::noteName(key));
}

// A record's text field, which need not end in a zero.
template <size_t N>
QString recordText(const char (&field)[N])
{
    return KVutil_fromRecordText(field, N);
}

} // namespace

KVrecordingSession::KVrecordingSession(KestrelvaneModel* model, KVrecordingView* view, int32_t scope,
                                       const QString& title)
    : model(model), view(view), scope_(scope), title(title)
{
    countdownTimer.setInterval(kCountdownTickMs);
    recordingTimer.setInterval(kCountdownTickMs);
    noteTimer.setInterval(kNotePollMs);
    noteTimer.setTimerType(Qt::PreciseTimer);
    connect(&countdownTimer, &QTimer::timeout, this, &KVrecordingSession::onCountdownTick);
    connect(&recordingTimer, &QTimer::timeout, this, &KVrecordingSession::showRecordingTick);
    connect(&takeTimer, &QTimer::timeout, this, &KVrecordingSession::onTakePoll);
    connect(&noteTimer, &QTimer::timeout, this, &KVrecordingSession::onNotePoll);
}

KVrecordingSession::~KVrecordingSession()
{
    active = false;
    stopRecording();
    // Gone before the close's question was answered: the take lands
    // without its loop, and a pass over empty keys records it again.
    if (std::shared_ptr<KVrecordedTake> take = std::move(takeAwaitingAnswer))
        landUnfinished(*take);
}

void KVrecordingSession::landUnfinished(KVrecordedTake& take)
{
    take.leaveLoopOff();
    take.unfinished = true;
    model->applyRecordedTake(take);
    model->refreshKeySamples();
}

bool KVrecordingSession::isIdle() const
{
    return !countdownTimer.isActive() && !recordingTimer.isActive() && !takeTimer.isActive() && !noteTimer.isActive();
}

bool KVrecordingSession::isOfflineBounce() const
{
    return active && view->options().keepLocked && ModelValues::isPluginInput(model->currentMultisample());
}

int KVrecordingSession::oscillatorKey() const
{
    return pass_.currentKey() >= 0 ? pass_.currentKey() : kOscillatorDefaultKey;
}

void KVrecordingSession::show()
{
    view->showControls(controls_);
}

// ---------------------------------------------------------------------------
// Record list

bool KVrecordingSession::buildRecordList(QString* message, QString* nothingSelected)
{
    switch (model->buildRecordList(pass_, scope_)) {
    case KVrecordingPass::ListError::None:
        return true;
    case KVrecordingPass::ListError::IllegalScope:
        *message = tr("illegal menu id");
        return false;
    case KVrecordingPass::ListError::NothingToRecord:
        *message = tr("There's nothing to record.");
        return false;
    case KVrecordingPass::ListError::NoMemory:
        *message = tr("Unable to allocate memory for the record-list.");
        return false;
    case KVrecordingPass::ListError::MissingDataPath: {
        const KVprj* project = pass_.failedProject();
        *message = tr("The path \"%1\" doesn't exist.\n\nCheck the datapath in the project settings\n"
                      "of the project \"%2\"")
                       .arg(recordText(project->datapath), recordText(project->name));
        return false;
    }
    case KVrecordingPass::ListError::NoKeys:
        break;
    }
    if (nothingSelected)
        *nothingSelected = tr("There aren't any Keys that need to be recorded: no Key is selected for recording.");
    *message = tr("There aren't any Keys that need to be recorded.\n"
                  "Please click on \"All\" or \"Step\" on the left Keyboard Range Selector.\n"
                  "You can select single Keys to be recorded by Ctrl-clicking on them.");
    return false;
}

QString KVrecordingSession::nothingLeftToRecord(const KVrecordingOptions& options) const
{
    bool any = false, anyWithTakes = false;
    for (const RecordListEntry& entry : pass_.list()) {
        for (int k = 0; k < KV_KEYS; ++k) {
            if (!entry.hasKey(k))
                continue;
            const KVmsl_key& key = entry.multisample->keys[k];
            any = any || KVmsl_passRecordsKey(key, options.keepLocked, options.onlyEmpty, entry.isUnfinished(k));
            anyWithTakes = anyWithTakes || KVmsl_passRecordsKey(key, options.keepLocked, false, entry.isUnfinished(k));
        }
    }
    if (any)
        return QString();
    if (options.onlyEmpty && anyWithTakes)
        return tr("There aren't any Keys that need to be recorded: every selected Key already has a Key-Sample, "
                  "and \"Record only empty Key-Samples\" is checked.\n"
                  "Uncheck \"Record only empty Key-Samples\" to record them again.");
    return tr("There aren't any Keys that need to be recorded: every selected Key is locked.");
}

// ---------------------------------------------------------------------------
// Pass

void KVrecordingSession::start()
{
    controls_.startEnabled = false;
    controls_.progress = 0;
    show();
    lastRecordedKey = -1;
    projectsWithTakes.clear();
    const KVrecordingOptions options = view->options();
    pass_.restart(options.onlyEmpty, options.keepLocked);

    QString message, nothingSelected;
    if (!buildRecordList(&message, &nothingSelected)) {
        // A pass that would record nothing says why, in the log and the
        // status bar, before it would start.
        if (!nothingSelected.isEmpty()) {
            view->log(message);
            model->notifyStatusMessage(nothingSelected.toStdString());
        }
        view->showError(message);
        end(false);
        return;
    }
    const QString nothingLeft = nothingLeftToRecord(options);
    if (!nothingLeft.isEmpty()) {
        // The options are the user's to change here: the dialog stays.
        view->log(nothingLeft);
        model->notifyStatusMessage(nothingLeft.section(QLatin1Char('\n'), 0, 0).toStdString());
        controls_.startEnabled = true;
        show();
        return;
    }
    if (model->audioOutDevice() == KV_NO_AUDIO_OUT) {
        for (const RecordListEntry& entry : pass_.list()) {
            if (ModelValues::isPluginInput(entry.multisample)) {
                view->showInformation(tr("Please select a valid audio out device to sample your plugin."));
                end(false);
                return;
            }
        }
    }
    nextKey();
}

void KVrecordingSession::nextKey()
{
    if (!active)
        return;
    const KVrecordingOptions options = view->options();
    const bool semi = model->isSemiAutomatic();

    // The options as they are now: they may change between keys.
    pass_.setOptions(options.onlyEmpty, options.keepLocked);
    std::vector<int32_t> skipped;
    const bool found = pass_.nextKey(&skipped);
    for (int32_t k : skipped)
        view->log(tr("Skipping NOTE %1 (%2)").arg(k).arg(noteName(k)));

    const int total = pass_.totalKeys();
    if (total > 0)
        controls_.progress = pass_.doneCount() * 100 / total;
    controls_.totalKeys = total;
    controls_.doneKeys = pass_.doneCount();
    show();

    if (found) {
        const RecordListEntry* entry = pass_.currentEntry();
        const int key = pass_.currentKey();
        KVprj* project = entry->project;
        KVmsl* multisample = entry->multisample;
        view->log(tr("init PROJECT \"%1\"").arg(recordText(project->name)));
        view->log(tr("init MULTI-SAMPLE \"%1\"").arg(recordText(multisample->name)));
        model->selectProject(entry->projectIndex, false);
        model->selectMultisample(entry->multisampleIndex, false);
        pass_.beginKey();
        if (options.verbose)
            view->log(tr("Opening Audio In Device \"%1\"\r\nwith \"%2\"")
                          .arg(recordText(multisample->AudioInDevice), recordText(multisample->AudioInFormat)));
        ModelValues::keyRecordingLengths(multisample, key, &noteLength, &releaseLength);
        if (stopIfInputGone(true))
            return;
        controls_.keyInfo = tr("Next Key: %1").arg(key);
        if (semi) {
            countdownSeconds = static_cast<float>(options.countdownSeconds);
            controls_.recordedSize = tr("0.0 MB");
            controls_.countdownRunning = false;
            controls_.semiEnabled = true;
            show();
        } else {
            show();
            startCountdown();
        }
        return;
    }

    if (semi) {
        controls_.recordedSize = tr("0.0 MB");
        controls_.countdownRunning = false;
        controls_.startEnabled = false;
        controls_.semiEnabled = false;
        show();
    }
    view->log(tr("\r\n\r\nFinished recording.\r\n\r\n"));
    reportSilentKeys();
    view->passWentThrough(pass_.doneCount());
    if (options.closeAfter)
        end(true);
    // The current project as ever, and every project a take of the pass
    // landed on.
    model->markProjectModified(model->currentProjectIndex());
    for (uint64_t id : projectsWithTakes) {
        const int index = model->projectIndexOfId(id);
        if (index >= 0)
            model->markProjectModified(index);
    }
    model->refreshKeySamples();
    model->selectKey(lastRecordedKey, true);
    stopRecording();
}

void KVrecordingSession::startCountdown()
{
    const double pause = pass_.currentEntry()->multisample->recordsettings.recpause;
    nextAnnouncement = static_cast<float>(std::round(pause) - 1.0);
    countdownSeconds = isOfflineBounce() ? 0.0f : static_cast<float>(pause);
    view->log(tr("recording starts in %1 second(s)").arg(QString::number(countdownSeconds)));
    if (!active)
        return;
    countdownTimer.start();
    countdownClock.start();
    view->countdownStarted();
}

void KVrecordingSession::toggleCountdown()
{
    if (!controls_.countdownRunning) {
        controls_.countdownRunning = true;
        show();
        countdownTimer.start();
        countdownClock.start();
        view->countdownStarted();
        return;
    }
    controls_.countdownRunning = false;
    countdownTimer.stop();
    recordingTimer.stop();
    if (countdownClock.isValid() && countdownClock.elapsed() / 1000.0 > countdownSeconds) {
        show();
        KVaudio_stopRecording(); // the poll hands the take to the analysis
    } else {
        controls_.keyInfo = tr("Next Key: %1").arg(pass_.currentKey());
        controls_.recordedSize = tr("0.0 MB");
        show();
    }
}

QString KVrecordingSession::currentNoteText() const
{
    return tr("NOTE %1 (%2)").arg(pass_.currentKey()).arg(noteName(pass_.currentKey()));
}

void KVrecordingSession::recordKeyAgain(const QString& reason, const QString& failure)
{
    if (!pass_.retake()) {
        view->log(reason);
        stopPass(failure);
        return;
    }
    view->log(tr("%1: recording it again (%2 of %3)")
                  .arg(reason, QString::number(pass_.retakes()), QString::number(kMaxRetakes)));
    if (!model->isSemiAutomatic()) {
        startCountdown();
        return;
    }
    // The user plays the key again, as after a discarded take.
    controls_.keyInfo = tr("Next Key: %1").arg(pass_.currentKey());
    controls_.recordedSize = tr("0.0 MB");
    controls_.countdownRunning = false;
    show();
}

void KVrecordingSession::stopPass(const QString& message)
{
    // The key being recorded keeps its older file.
    pass_.keepKeyAsItWas();
    if (view->options().closeAfter) {
        view->showError(message);
        end(false);
        return;
    }
    holdForRemainingKeys();
    view->showError(message);
}

void KVrecordingSession::holdForRemainingKeys()
{
    if (view->options().closeAfter) {
        end(false);
        return;
    }
    stopRecording();
    controls_.countdownRunning = false;
    controls_.semiEnabled = false;
    controls_.startEnabled = true;
    show();
}

void KVrecordingSession::end(bool accepted)
{
    if (!active)
        return;
    view->closeView(accepted);
}

bool KVrecordingSession::close(bool accepted)
{
    // No worker outlives the pass: the view closes once the job's end has
    // been put on the key. A take whose loop is still to be searched is the
    // user's to keep without it; its job runs on while the question is open.
    const bool searchDue = takeInHand
        && (takeJobSearches
            || takeInHand->records->multisamples[takeInHand->multisampleIndex].recordsettings.autoloop
                == KV_LOOP_FORWARD);
    if (takeJob && takeJob->isRunning() && closeWhenJobEnds < 0) {
        // The close is recorded before the question: a job that ends while
        // it is open closes the pass instead of going on with it.
        closeWhenJobEnds = accepted ? 1 : 0;
        if (searchDue) {
            askingToClose = true;
            const KVrecordingView::LoopAnswer answer = view->askToWaitForLoopSearch(
                tr("The loop of NOTE %1 (%2) has not been searched yet.\n\nKeep the take without its loop and "
                   "close now, or wait until its loop search has ended and close then?")
                    .arg(takeInHand->key)
                    .arg(noteName(takeInHand->key)));
            answerLoopQuestion(answer);
            askingToClose = false;
        }
    }
    if (takeJob && takeJob->isRunning()) {
        closeWhenJobEnds = accepted ? 1 : 0;
        if (!finishTakeBeforeClose)
            takeJob->cancel();
        return false;
    }
    active = false;
    stopRecording();
    return true;
}

void KVrecordingSession::answerLoopQuestion(KVrecordingView::LoopAnswer answer)
{
    // The answer acts on a job that still runs, or on a take whose save
    // ended while the question was open: its search, not begun, is what
    // the question was about. A search that ended meanwhile has put its
    // loop on the key already, and the answer changes nothing.
    std::shared_ptr<KVrecordedTake> saved = std::move(takeAwaitingAnswer);
    if (!(takeJob && takeJob->isRunning()) && !saved)
        return;
    if (answer == KVrecordingView::LoopAnswer::Unanswered) {
        // Nobody chose: as when the session ends before the answer. A running
        // job is cancelled by the close, and its take lands so at its end.
        if (saved) {
            view->log(tr("        loop not searched: loop left off"));
            landUnfinished(*saved);
        }
        return;
    }
    const bool wait = answer == KVrecordingView::LoopAnswer::Wait;
    finishTakeBeforeClose = wait;
    takeKeptWithoutLoop = !wait;
    if (wait)
        view->log(tr("        waiting for the loop search before closing"));
    if (!saved)
        return;
    if (wait)
        searchLoopOut(saved);
    else
        takeJobEnded(this, model, saved, false, KVjobOutcome::Done, QString());
}

void KVrecordingSession::onCountdownTick()
{
    if (stopIfInputGone() || waitForInput())
        return;
    const float elapsed = static_cast<float>(countdownClock.elapsed()) / 1000.0f;
    if (elapsed >= countdownSeconds) {
        countdownTimer.stop();
        startCapture();
        if (model->isSemiAutomatic() && active)
            recordingTimer.start();
        return;
    }
    if (model->isSemiAutomatic()) {
        controls_.keyInfo = tr("Countdown: %1").arg(QString::number(elapsed - countdownSeconds, 'f', 2));
        show();
        return;
    }
    if (nextAnnouncement >= countdownSeconds - elapsed) {
        view->log(tr("recording starts in %1 second(s)").arg(QString::number(nextAnnouncement)));
        if (nextAnnouncement - 1.0f >= 0.0f)
            nextAnnouncement -= 1.0f;
    }
}

void KVrecordingSession::showRecordingTick()
{
    controls_.keyInfo =
        tr("Recording: %1").arg(QString::number(countdownClock.elapsed() / 1000.0 - countdownSeconds, 'f', 2));
    // Read without the record mutex, which the input callback must find free.
    const KVtakeProgress take = KVaudio_takeProgress();
    const KVaudioparams& params = KVaudio_getRecorder()->recordBuffer.params;
    const double bytes = params.bitsPerSample / 8 * params.numberOfChannels * static_cast<double>(take.frames);
    controls_.recordedSize = tr("%1 MB").arg(QString::number(bytes / 1048576.0, 'f', 2));
    show();
}

// ---------------------------------------------------------------------------
// Capture

void KVrecordingSession::startCapture()
{
    const bool semi = model->isSemiAutomatic();
    const double maxSeconds = view->options().maxSeconds;
    if (semi)
        view->log(tr("Recording NOTE %1 (%2), rec.dur. = manual (max. %3 seconds)")
                      .arg(pass_.currentKey())
                      .arg(noteName(pass_.currentKey()))
                      .arg(QString::number(maxSeconds)));
    else
        view->log(tr("Recording NOTE %1 (%2), rec.dur. = %3 seconds")
                      .arg(pass_.currentKey())
                      .arg(noteName(pass_.currentKey()))
                      .arg(QString::number(noteLength + releaseLength)));
    if (!active)
        return; // closed meanwhile: no capture at all

    // The take: the lead-in, the note and its release.
    const double seconds = semi ? maxSeconds : noteLength + kLeadInSeconds + releaseLength;
    takeTimer.stop();
    recordingTimer.stop();
    // Only the input stream fills a device take: without one the poll would
    // wait forever. Bounces and plug-in layers are filled by the render thread.
    if (stopIfInputGone())
        return;
    const KVmsl* layer = pass_.currentEntry() ? pass_.currentEntry()->multisample : nullptr;
    const bool bounce = !semi && isOfflineBounce();
    // The audio side sends the note when the take's frames reach it: a
    // device's input callback, or the hosted plug-in's render thread.
    const bool callbackNotes = !semi && !bounce && layer;
    const KVrecordingPass::Capture capture = bounce ? KVrecordingPass::Capture::Bounce
        : callbackNotes                             ? KVrecordingPass::Capture::CallbackNotes
                                                    : KVrecordingPass::Capture::Played;
    if (!pass_.startTake(capture, seconds, noteLength, releaseLength)) {
        // Without a buffer the poll would save an empty take and go on.
        stopPass(tr("Unable to allocate memory for the recording buffer."));
        return;
    }
    if (semi || bounce) {
        takeTimer.start(0);
        return;
    }
    if (!callbackNotes)
        return;
    noteStage = NoteStage::CallbackNotes;
    noteOnShown = false;
    noteTimer.start();
}

void KVrecordingSession::followCallbackNotes(const KVtakeProgress& take)
{
    const KVnoteProgress notes = KVaudio_noteProgress();
    if (notes.stage == KV_NOTES_NOT_SILENT) {
        silenceHungNote(notes.leadInPeak);
        return;
    }
    const KVmsl* m = pass_.currentEntry()->multisample;
    const int currentKey = pass_.currentKey();
    if (notes.onFrame >= 0 && !noteOnShown) {
        noteOnShown = true;
        pass_.noteOnSent();
        view->noteSent(0x90 | m->MIDIoutChannel, currentKey, m->MIDIoutAttackVelocity, notes.onFrame);
    }
    if (notes.stage != KV_NOTES_DONE)
        return;
    view->noteSent(0x80 | m->MIDIoutChannel, currentKey, m->MIDIoutReleaseVelocity, notes.offFrame);
    // The held time in the take's own frames.
    const double rate = take.sampleRate;
    heldSeconds = rate > 0.0 ? (notes.offFrame - notes.onFrame) / rate : 0.0;
    noteStage = NoteStage::Idle;
    noteTimer.stop();
    takeTimer.start(kTakeEndPollMs);
}

void KVrecordingSession::sendToCurrentMultisample(unsigned char status, int data1, int data2)
{
    const KVmsl* m = pass_.currentEntry() ? pass_.currentEntry()->multisample : nullptr;
    if (!m)
        return;
    // Channel and velocities were clamped when they were read: sent as stored.
    const unsigned char bytes[3] = {static_cast<unsigned char>(status | m->MIDIoutChannel),
                                    static_cast<unsigned char>(data1), static_cast<unsigned char>(data2)};
    model->sendMidi(bytes, 3, 0);
}

void KVrecordingSession::onNotePoll()
{
    if (!pass_.currentEntry() || noteStage == NoteStage::Idle) {
        noteTimer.stop();
        return;
    }
    if (stopIfInputGone())
        return;
    const KVtakeProgress take = KVaudio_takeProgress();
    if (noteStage == NoteStage::Silencing) {
        watchForSilence(take);
        return;
    }
    if (noteStage == NoteStage::CallbackNotes)
        followCallbackNotes(take);
}

void KVrecordingSession::silenceHungNote(float peak)
{
    view->log(tr("The input is not silent before %1 (%2 dB): sending Note Off and All Notes Off")
                  .arg(currentNoteText(), QString::number(20.0 * std::log10(peak), 'f', 1)));
    // The lead-in is dropped; the same buffer now listens for the silence.
    KVaudio_stopRecording();
    const KVmsl* m = pass_.currentEntry()->multisample;
    if (pass_.soundingKey() >= 0)
        sendToCurrentMultisample(0x80, pass_.soundingKey(), m->MIDIoutReleaseVelocity);
    sendToCurrentMultisample(0xB0, 0x7B, 0x00);
    silenceWaitSeconds = std::max(releaseLength, kMinSilenceWaitSeconds);
    if (!KVaudio_startRecording(silenceWaitSeconds)) {
        noteStage = NoteStage::Idle;
        noteTimer.stop();
        stopPass(tr("Unable to allocate memory for the recording buffer."));
        return;
    }
    noteStage = NoteStage::Silencing;
}

void KVrecordingSession::watchForSilence(const KVtakeProgress& take)
{
    const int32_t window = static_cast<int32_t>(std::lround(kSilenceWindowSeconds * take.sampleRate));
    const bool silent = window > 0 && take.frames >= window
        && KVaudio_takePeak(take.frames - window, take.frames) <= KVaudio_silenceLevel(take.bitsPerSample);
    if (!silent && take.recording)
        return;
    noteStage = NoteStage::Idle;
    noteTimer.stop();
    KVaudio_resetTake();
    const KVmsl* m = pass_.currentEntry()->multisample;
    const QString layer = recordText(m->name);
    if (!silent) {
        view->log(tr("The input did not fall silent within %1 second(s)").arg(QString::number(silenceWaitSeconds)));
        stopPass(tr("The input of the Multi-Sample \"%1\" did not fall silent within %2 second(s) of All Notes Off, "
                    "before %3. Recording stopped.\n\nA note may still be sounding on the instrument: silence it, "
                    "then record the remaining keys again.")
                     .arg(layer, QString::number(silenceWaitSeconds), currentNoteText()));
        return;
    }
    recordKeyAgain(tr("The input is silent again before %1").arg(currentNoteText()),
                   tr("The input was still not silent before %1 of the Multi-Sample \"%2\" after %3 retakes. "
                      "Recording stopped.\n\nCheck what the instrument plays and the input level, then record the "
                      "remaining keys again.")
                       .arg(currentNoteText(), layer, QString::number(kMaxRetakes)));
}

void KVrecordingSession::onTakePoll()
{
    if (active && stopIfInputGone())
        return;
    if (!active || KVaudio_isRecording())
        return;
    takeTimer.stop();
    recordingTimer.stop();
    KVaudiosegment* takeBuffer = &KVaudio_getRecorder()->recordBuffer;
    if (takeLostInput(takeBuffer) || !checkTakeSignal(takeBuffer))
        return;
    saveAndAnalyseTake(takeBuffer);
}

void KVrecordingSession::stopRecording()
{
    // A take being saved keeps its file; its analysis or loop search stops.
    if (takeJob)
        takeJob->cancel();
    takeTimer.stop();
    // A stopped pass also starts no capture and sends no pending note later.
    countdownTimer.stop();
    recordingTimer.stop();
    noteTimer.stop();
    noteStage = NoteStage::Idle;
    KVaudio_resetTake();
    const KVmsl* m = model->currentMultisample();
    if (!m)
        return;
    const unsigned char channel = static_cast<unsigned char>(m->MIDIoutChannel);
    const int currentKey = pass_.currentKey();
    if (currentKey >= 0) {
        const unsigned char off[3] = {static_cast<unsigned char>(0x80 | channel), static_cast<unsigned char>(currentKey),
                                      static_cast<unsigned char>(m->MIDIoutReleaseVelocity)};
        model->sendMidi(off, 3, 0);
    }
    const unsigned char allNotesOff[3] = {static_cast<unsigned char>(0xB0 | channel), 0x7B, 0x00};
    model->sendMidi(allNotesOff, 3, 0);
}

// ---------------------------------------------------------------------------
// Lost devices, lost input and takes without signal

bool KVrecordingSession::stopIfInputGone(bool askServer)
{
    const KVmsl* layer = pass_.currentEntry() ? pass_.currentEntry()->multisample : nullptr;
    if (!layer || isOfflineBounce() || ModelValues::isPluginInput(layer))
        return false;
    const QString device = recordText(layer->AudioInDevice);
    const QString layerName = recordText(layer->name);
    if (KVaudio_isServerLost()) {
        // PipeWire starts again by itself, as a desktop runs it.
        if (KVaudio_serverRestartsItself()) {
            view->log(tr("PipeWire stopped"));
            stopPass(tr("PipeWire stopped: recording stopped before %1 of the Multi-Sample \"%2\"; nothing of this "
                        "key was saved.\n\nPipeWire starts again by itself; the status bar tells whether the audio "
                        "devices could be connected again. Then record the remaining keys.")
                         .arg(currentNoteText(), layerName));
            return true;
        }
        const QString server = QString::fromStdString(KVaudio_serverName());
        view->log(tr("The JACK server \"%1\" stopped").arg(server));
        stopPass(tr("The JACK server \"%1\" stopped: recording stopped before %2 of the Multi-Sample "
                                 "\"%3\"; nothing of this key was saved.\n\nStart the server again; the status bar "
                                 "tells whether the audio devices could be connected again. Then record the "
                                 "remaining keys.")
                                  .arg(server, currentNoteText(), layerName));
        return true;
    }
    // A call into the server past its limit (the streams' opening or
    // start at this layer's change) is tried again once it returns: the
    // countdown waits for it (waitForInput).
    if (!KVaudio_isInputRunning() && !KVaudio_streamsComingBack()) {
        stopPass(tr("No audio is coming in for the Multi-Sample \"%1\": its audio input device \"%2\" could not be "
                    "opened.")
                     .arg(layerName, device));
        return true;
    }
    // The polls during a take read the engine's flag; a key's start also
    // looks the device up.
    if (!(askServer ? KVaudio_isInputDeviceGone() : KVaudio_isInputLost()))
        return false;
    view->log(tr("The audio input device \"%1\" is gone").arg(device));
    stopPass(tr("The audio input device \"%1\" is gone. Recording stopped before %2 of the Multi-Sample "
                             "\"%3\"; nothing of this key was saved.\n\nConnect the device again, or choose it again "
                             "under Audio In in the Input/Output panel, then record the remaining keys.")
                              .arg(device, currentNoteText(), layerName));
    return true;
}

bool KVrecordingSession::waitForInput()
{
    const KVmsl* layer = pass_.currentEntry() ? pass_.currentEntry()->multisample : nullptr;
    if (!layer || isOfflineBounce() || ModelValues::isPluginInput(layer) || KVaudio_isInputRunning()
        || !KVaudio_streamsComingBack()) {
        waitingForInput = false;
        return false;
    }
    if (!waitingForInput) {
        waitingForInput = true;
        view->log(tr("A call into %1 did not end in time: the audio input device \"%2\" is opened again once it "
                     "has returned; the countdown waits for it")
                      .arg(QString::fromStdString(KVaudio_serverTitle()), recordText(layer->AudioInDevice)));
    }
    // The countdown starts again once the input runs.
    countdownClock.restart();
    nextAnnouncement = static_cast<float>(std::round(countdownSeconds) - 1.0);
    return true;
}

bool KVrecordingSession::takeLostInput(KVaudiosegment* takeBuffer)
{
    // Only a device's input can lose frames (an overflow, a cycle missed),
    // take a late client's stale period or a skipped client's zeros: such a
    // take is never saved.
    const KVmsl* layer = pass_.currentEntry() ? pass_.currentEntry()->multisample : nullptr;
    if (!layer)
        return false;
    const KVtake take = KVtake_prepare(takeBuffer);
    // A take the user plays may rest between the notes played; zeros count
    // only inside the note a pass sends, from where it went out.
    const int32_t leadIn = static_cast<int32_t>(std::lround(kLeadInSeconds * take.format.nSamplesPerSec));
    const int32_t noteOn = KVaudio_noteProgress().onFrame;
    KVtakeArrival arrival = KVtake_arrival(model->isSemiAutomatic() ? -1 : noteOn >= 0 ? noteOn : leadIn);
    arrival.rendered = isOfflineBounce() || ModelValues::isPluginInput(layer);
    arrival.earlierZeros = pass_.keyZeros();
    const KVtakeWhole whole = KVtake_checkWhole(take, arrival);
    if (!whole.recordAgain()) {
        if (whole.ownZeroFrame >= 0)
            view->log(tr("The take of %1 holds %2 frame(s) of digital zeros at frame %3 on the input's cycle "
                         "boundaries, %4 frame(s) after its note-on, as an earlier take did: the instrument's own "
                         "sound, kept")
                          .arg(currentNoteText(), QString::number(whole.ownZeroFrames),
                               QString::number(whole.ownZeroFrame),
                               QString::number(whole.ownZeroFrame - arrival.noteOnFrame)));
        return false;
    }
    const QString layerName = recordText(layer->name);
    const QString device = recordText(layer->AudioInDevice);
    QString reason;
    QString failure = tr("%1 of the Multi-Sample \"%2\" still lost audio input after %3 retakes. Recording "
                         "stopped.\n\nThe computer did not keep up with the audio input device \"%4\". Close "
                         "other programs, then record the remaining keys again.")
                          .arg(currentNoteText(), layerName, QString::number(kMaxRetakes), device);
    switch (whole.fault) {
    case KVtakeWhole::LostFrames: {
        const QString how = whole.lostSeen == KVinputLoss::FrameCount
            ? tr("the server's frame count skipped them")
            : whole.lostSeen == KVinputLoss::DeviceFlag ? tr("the device reported them dropped")
                                                        : tr("the take's buffer was busy then");
        reason = tr("Lost %1 frame(s) of audio input at frame %2 during %3 (%4)")
                     .arg(QString::number(whole.lostFrames), QString::number(whole.lostAtFrame), currentNoteText(),
                          how);
        break;
    }
    case KVtakeWhole::StalePeriod:
        reason = tr("The audio input repeated a period of %1 frame(s) at frame %2 after an xrun during %3")
                     .arg(QString::number(whole.periodFrames), QString::number(whole.staleFrame), currentNoteText());
        break;
    default: {
        const QString from = QString::number(whole.zeroCycleFrame);
        const QString to = QString::number(whole.zeroCycleFrame + whole.zeroCycleFrames);
        reason = tr("The audio input held %1 frame(s) of digital zeros at frame %2 inside the sounding note "
                    "during %3 (whole periods of %4 frame(s) between the input's cycle boundaries at frames %5 and "
                    "%6, as a cycle the instrument's client skipped leaves them)")
                     .arg(QString::number(whole.zeroFrames), QString::number(whole.zeroFrame), currentNoteText(),
                          QString::number(whole.periodFrames), from, to);
        // Not the computer's doing, nor the instrument's own silence, which
        // a retake finds at the same place and keeps.
        failure = tr("%1 of the Multi-Sample \"%2\" still lost audio input after %3 retakes. Recording "
                     "stopped.\n\nThe last take held digital zeros in whole periods from the input's cycle "
                     "boundary at frame %4 to the one at frame %5, where no earlier take held any: cycles of the "
                     "instrument's output into the audio input device \"%6\" were lost. A silence the instrument "
                     "plays itself falls at the same place in every take and is kept. Check the instrument, then "
                     "record the remaining keys again.")
                      .arg(currentNoteText(), layerName, QString::number(kMaxRetakes), from, to, device);
        pass_.takeHeldZeros(whole.newZeros);
        break;
    }
    }
    recordKeyAgain(reason, failure);
    return true;
}

bool KVrecordingSession::checkTakeSignal(KVaudiosegment* takeBuffer)
{
    if (!pass_.currentEntry() || pass_.currentKey() < 0)
        return false;
    const KVtake take = KVtake_prepare(takeBuffer);
    // The lead-in is the silence the take begins with (the note-on leaves
    // once the take holds it); a take the user plays has none.
    const int32_t leadIn = model->isSemiAutomatic()
        ? 0
        : static_cast<int32_t>(std::lround(kLeadInSeconds * take.format.nSamplesPerSec));
    const KVtakeSignal signal = KVtake_checkSignal(take, leadIn);
    if (signal.hasSignal) {
        pass_.takeWithSignal();
        return true;
    }
    auto db = [](double peak) {
        return peak > 0.0 ? QString::number(20.0 * std::log10(peak), 'f', 1) : QStringLiteral("-inf");
    };
    const QString reason = tr("No signal in the take of %1 (peak %2 dB, lead-in %3 dB)")
                               .arg(currentNoteText(), db(signal.notePeak), db(signal.leadInPeak));
    const KVmsl* layer = pass_.currentEntry()->multisample;
    const QString layerName = recordText(layer->name);
    KVaudio_resetTake();
    const KVrecordingPass::Silence silence = pass_.takeWithoutSignal();
    if (silence == KVrecordingPass::Silence::RecordAgain) {
        recordKeyAgain(reason,
                       tr("%1 of the Multi-Sample \"%2\" gave no signal. Recording stopped.").arg(currentNoteText(), layerName));
        return false;
    }
    view->log(tr("%1: the key is left as it was").arg(reason));
    if (silence == KVrecordingPass::Silence::AskWhetherToStop) {
        const QString device = recordText(layer->AudioInDevice);
        const bool stop = view->askToStop(
            tr("Three keys in a row gave no signal, the last %1.\n\nIs the instrument on, and does it reach the audio "
               "input device \"%2\"?\n\nStop recording?")
                .arg(currentNoteText(), device));
        if (stop) {
            view->log(tr("Recording stopped: no signal"));
            model->refreshKeySamples();
            holdForRemainingKeys();
            return false;
        }
    }
    nextKey();
    return false;
}

void KVrecordingSession::reportSilentKeys()
{
    if (pass_.silentKeys().empty())
        return;
    QStringList silentKeys;
    for (const KVrecordingPass::SilentKey& silent : pass_.silentKeys())
        silentKeys.append(tr("%1: %2").arg(recordText(silent.entry->multisample->name),
                                            tr("NOTE %1 (%2)").arg(silent.key).arg(noteName(silent.key))));
    view->showNoSignal(tr("These keys gave no signal and were not recorded (their older files were kept):\n\n%1"
                          "\n\nCheck that the instrument plays them, then record them again.")
                           .arg(silentKeys.join('\n')));
    pass_.clearSilentKeys();
}

// ---------------------------------------------------------------------------
// Take

void KVrecordingSession::saveAndAnalyseTake(KVaudiosegment* takeBuffer)
{
    const RecordListEntry* entry = pass_.currentEntry();
    if (!active || !entry || pass_.currentKey() < 0)
        return;
    const std::string path = ModelValues::keySamplePath(pass_.currentKey(), entry->project, entry->multisample->name);
    view->log(tr("saving \"%1\"").arg(KVutil_toSlashPath(KVutil_fromRecordText(path.c_str()))));

    // The jobs work on copies: the recording buffer is the next take's, and
    // the records are the window's.
    std::shared_ptr<KVrecordedTake> take = KVrecordedTake::capture(
        *entry, model->projectId(entry->projectIndex), pass_.currentKey(), pass_.keyWasLocked(), takeBuffer);
    if (!take) {
        stopPass(tr("Unable to allocate memory for the recording buffer."));
        return;
    }
    // No note-off time is measured while the user plays, so a semi-automatic
    // take's note ends where its sound does.
    const double release = model->isSemiAutomatic() ? 0.0 : releaseLength;
    const double held = isOfflineBounce() ? noteLength : heldSeconds;
    startTakeJob(take, false, [take, release, held](std::string* message) {
        return take->saveAndAnalyse(release, held, message);
    });
}

void KVrecordingSession::searchLoopOut(const std::shared_ptr<KVrecordedTake>& take)
{
    take->beginLoopSearch();
    view->log(tr("        searching for loop-Out, search dur. = %1 second(s)")
                  .arg(QString::number(KVtake_loopSearchSeconds(take->analysed, take->take))));
    KVjob* job = startTakeJob(take, true, [take](std::string*) { return take->searchLoop(); });
    if (job)
        view->loopSearchStarted(job);
}

KVjob* KVrecordingSession::startTakeJob(const std::shared_ptr<KVrecordedTake>& take, bool search,
                                        std::function<KVjobOutcome(std::string* message)> work)
{
    QPointer<KVrecordingSession> self(this);
    KestrelvaneModel* facade = model;
    // The take works on its own records; the facade finds its project by
    // identity (and says so when it was closed), the take its key.
    KVjob* job = model->startJobOnProject(
        take->projectId, take->multisampleIndex, KestrelvaneModel::JobResult::Nothing,
        [work = std::move(work)](KVprj*, std::string* message) { return work(message); },
        [self, facade, take, search](KVjobOutcome outcome, const QString& message, int, const KVprj&) {
            takeJobEnded(self, facade, take, search, outcome, message);
        });
    if (!job) {
        stopPass(tr("Another operation is running. Recording stopped."));
        if (search)
            takeJobEnded(this, model, take, search, KVjobOutcome::Cancelled, QString());
        return nullptr;
    }
    // The pass's log tells its end; a dropped one is named by this.
    KVjob::titled(job, search ? tr("The loop search of key %1").arg(take->key) : tr("The take of key %1").arg(take->key),
                  true);
    takeJob = job;
    takeInHand = take;
    takeJobSearches = search;
    // The pass's own controls wait; closing the view stays, and stops the job.
    controls_.jobRunning = true;
    show();
    return job;
}

void KVrecordingSession::takeJobEnded(QPointer<KVrecordingSession> self, KestrelvaneModel* model,
                                      const std::shared_ptr<KVrecordedTake>& take, bool search, KVjobOutcome outcome,
                                      const QString& message)
{
    // The session may be gone (its view destroyed during the job): the
    // take's result still lands on its key. A view waiting to close closes
    // now.
    KVrecordingSession* session = self.data();
    const int closing = session ? session->closeWhenJobEnds : -1;
    const bool passGoesOn = session && session->active && closing < 0;
    // Closing waits for the take's loop search: it is started as if the
    // pass went on.
    const bool finishing = session && closing >= 0 && session->finishTakeBeforeClose;
    // Left without its loop search by the user's choice: a cancel from the
    // search's progress window while the pass goes on, or the answer when
    // the view was closed.
    const bool chosen = passGoesOn || (session && session->takeKeptWithoutLoop);
    if (session) {
        session->takeJob = nullptr;
        session->takeInHand.reset();
        session->controls_.jobRunning = false;
        session->show();
    }
    auto close = [&] {
        // While the close's question is open, the close that asked it
        // closes the view once it is answered.
        if (session && closing >= 0 && !session->askingToClose) {
            session->closeWhenJobEnds = -1;
            session->finishTakeBeforeClose = false;
            session->takeKeptWithoutLoop = false;
            session->view->closeView(closing == 1);
        }
    };
    if (!take->written) {
        model->applyRecordedTake(*take);
        if (passGoesOn)
            session->stopPass(message); // records no further key
        model->refreshKeySamples();
        close();
        return;
    }
    if (!search && take->needsLoopSearch()) {
        if (passGoesOn || finishing) {
            session->searchLoopOut(take);
            return;
        }
        // Saved while the close's question is open: the search it asks
        // about is begun or left to the answer, nothing before it.
        if (session && session->askingToClose && !session->takeKeptWithoutLoop) {
            session->takeAwaitingAnswer = take;
            return;
        }
        take->leaveLoopOff();
    }
    if (search && outcome != KVjobOutcome::Done)
        take->leaveLoopOff();
    // A take left without its search by no one's choice (the view destroyed
    // under it) is recorded again by a pass over empty keys.
    take->unfinished = take->loopNotSearched && !chosen;
    if (model->applyRecordedTake(*take) && session)
        session->projectsWithTakes.push_back(take->projectId);
    if (session) {
        if (!search && take->loopMode == KV_LOOP_FORWARD_BACKWARD)
            session->view->log(tr("       setting loop-Out"));
        if (take->loopNotSearched)
            session->view->log(take->searchBegan ? tr("        loop search cancelled: loop left off")
                                                 : tr("        loop not searched: loop left off"));
        else if (search && closing >= 0)
            session->view->log(tr("        loop search ended before closing"));
    }
    if (!passGoesOn) {
        model->refreshKeySamples();
        close();
        return;
    }
    session->completeTake(*take);
}

void KVrecordingSession::completeTake(const KVrecordedTake& take)
{
    const KVmsl* multisample = pass_.currentEntry()->multisample;
    const int currentKey = pass_.currentKey();
    const KVmsl_key* key = &multisample->keys[currentKey];
    if (!take.loopNotSearched && KVtake_loopLeftOff(*key, multisample->recordsettings))
        view->log(tr("        loop of %1 frames is shorter than the compare window of the loop search: loop left off")
                      .arg(static_cast<qint64>(key->Loop_Out) - key->Loop_In));

    if (model->selectionLevel() != 2)
        model->setSelectionLevel(2);
    model->selectMultisample(model->currentMultisampleIndex(), false);
    model->selectKey(currentKey, true);
    lastRecordedKey = currentKey;

    if (!model->isSemiAutomatic()) {
        pass_.keyDone();
        nextKey();
        return;
    }
    std::string name;
    if (view->keepTake(&name)) {
        const RecordListEntry* entry = pass_.currentEntry();
        model->setKeyName(entry->projectIndex, entry->multisampleIndex, currentKey, name);
        pass_.keyDone();
        nextKey();
    } else {
        controls_.keyInfo = tr("Next Key: %1").arg(currentKey);
        controls_.countdownRunning = false;
        show();
    }
}
