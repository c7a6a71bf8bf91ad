// The recording dialog: record list, key sequence, countdown, capture and
// note timing, take saving and analysis, semi-automatic controls and the
// tuning oscillator.
#include "RecordDialog.h"

#include "ui_RecordDialog.h"

#include "AudioStreams.h"
#include "KestrelvaneModel.h"
#include "KestrelvaneModelValues.h"
#include "ProgressDialog.h"
#include "RecordingCheckDialog.h"
#include "WindowStateFile.h"
#include "kv_estimate.h"
#include "kv_filesystem.h"
#include "kv_init.h"
#include "kv_keyfiles.h"
#include "kv_prefs.h"
#include "kv_take.h"
#include "kv_util.h"

#include <QMessageBox>
#include <QSettings>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

const char* const kOnlyEmptyKey = "RecordDialog/RecordOnlyEmptyKeys";
const char* const kKeepLockedKey = "RecordDialog/KeepLockedKeys";
const char* const kCloseAfterKey = "RecordDialog/CloseDialogAfterRecording";
const char* const kVerboseKey = "RecordDialog/EnableVerboseMode";

// The oscillator's key before the first key of a pass is prepared.
const int kOscillatorDefaultKey = 60;
const double kLeadInSeconds = KV_TAKE_LEAD_IN_SECONDS;
// How often the take's frames are looked at while a note is due: a few
// milliseconds, well inside one buffer of most devices. A device's input
// callback sends its take's notes itself; the poll then only follows them.
const int kNotePollMs = 2;
const int kMaxRetakes = KVrecordingPass::kMaxRetakes;
// After All Notes Off the input counts as silent again once this much of it
// stayed below the silence level.
const double kSilenceWindowSeconds = 0.1;
// The wait for that silence lasts the key's release length, at least this
// long: a layer recorded without release still gives the instrument its own.
const double kMinSilenceWaitSeconds = 1.0;

QString noteName(int key)
{
    return QString::fromStdString(ModelValues::noteName(key));
}

bool isPluginInput(const KVmsl* multisample)
{
    return ModelValues::isPluginInput(multisample);
}

} // namespace

RecordDialog::RecordDialog(KestrelvaneModel* model, const QString& title, int32_t scope, QWidget* parent)
    : QDialog(parent), ui(new Ui::RecordDialog), model(model), title(title), scope(scope)
{
    ui->setupUi(this);

    ui->doubleSpinBox_volume->setValue(g_prefs.oscillatorVolume);
    const bool semi = model->isSemiAutomatic();
    ui->widget_semiAutomatic->setVisible(semi);
    ui->line->setVisible(semi);
    ui->widget_semiAutomatic->setEnabled(false);
    if (semi) {
        setWindowTitle(title + tr(" (Semi Automatic Mode)"));
        ui->pushButton_startRecording->setText(tr("Start"));
        ui->doubleSpinBox_countdown->setValue(g_prefs.recordsettings.recpause);
    } else {
        setWindowTitle(title + tr(" (Automatic Mode)"));
    }

    countdownTimer.setInterval(50);
    recordingTimer.setInterval(50);
    noteTimer.setInterval(kNotePollMs);
    noteTimer.setTimerType(Qt::PreciseTimer);
    connect(&countdownTimer, &QTimer::timeout, this, &RecordDialog::onCountdownTimeout);
    connect(&recordingTimer, &QTimer::timeout, this, &RecordDialog::onRecordingTimerTimeout);
    connect(&updateTimer, &QTimer::timeout, this, &RecordDialog::onUpdateTimerTimeout);
    connect(&noteTimer, &QTimer::timeout, this, &RecordDialog::onNoteTimerTimeout);
    connect(this, &QDialog::accepted, this, &RecordDialog::onAccepted);
    connect(this, &QDialog::rejected, this, &RecordDialog::onRejected);
    loadSettings();
}

RecordDialog::~RecordDialog()
{
    saveSettings();
    if (ui->pushButton_toggleOscillator->isChecked())
        model->stopPlayback();
    stopRecording();
}

// ---------------------------------------------------------------------------
// Options

void RecordDialog::loadSettings()
{
    QSettings settings(KVgui_windowStateFile(), QSettings::IniFormat);
    ui->checkBox_recordOnlyEmptyKeySamples->setChecked(settings.value(kOnlyEmptyKey, true).toBool());
    ui->checkBox_keepLockedKeySamples->setChecked(settings.value(kKeepLockedKey, true).toBool());
    ui->checkBox_closeDialogAfterRecording->setChecked(settings.value(kCloseAfterKey, true).toBool());
    ui->checkBox_verboseMode->setChecked(settings.value(kVerboseKey, true).toBool());
}

void RecordDialog::saveSettings()
{
    QSettings settings(KVgui_windowStateFile(), QSettings::IniFormat);
    settings.setValue(kOnlyEmptyKey, ui->checkBox_recordOnlyEmptyKeySamples->isChecked());
    settings.setValue(kKeepLockedKey, ui->checkBox_keepLockedKeySamples->isChecked());
    settings.setValue(kCloseAfterKey, ui->checkBox_closeDialogAfterRecording->isChecked());
    settings.setValue(kVerboseKey, ui->checkBox_verboseMode->isChecked());
}

// ---------------------------------------------------------------------------
// Log and state

void RecordDialog::log(const QString& text)
{
    ui->plainTextEdit_messages->appendPlainText(text + "\n");
}

bool RecordDialog::isOfflineBounce() const
{
    return ui->checkBox_keepLockedKeySamples->isVisible() && ui->checkBox_keepLockedKeySamples->isChecked()
        && isPluginInput(model->currentMultisample());
}

// ---------------------------------------------------------------------------
// Record list

bool RecordDialog::buildRecordList(QString* message)
{
    switch (model->buildRecordList(pass, scope)) {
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
        const KVprj* project = pass.failedProject();
        *message = tr("The path \"%1\" doesn't exist.\n\nCheck the datapath in the project settings\n"
                      "of the project \"%2\"")
                       .arg(KVutil_fromRecordText(project->datapath, sizeof project->datapath),
                            KVutil_fromRecordText(project->name, sizeof project->name));
        return false;
    }
    case KVrecordingPass::ListError::NoKeys:
        break;
    }
    *message = tr("There aren't any Keys that need to be recorded.\n"
                  "Please click on \"All\" or \"Step\" on the left Keyboard Range Selector.\n"
                  "You can select single Keys to be recorded by Ctrl-clicking on them.");
    return false;
}

// ---------------------------------------------------------------------------
// Pass

void RecordDialog::on_pushButton_startRecording_clicked()
{
    ui->pushButton_startRecording->setEnabled(false);
    ui->progressBar->setValue(0);
    lastRecordedKey = -1;
    pass.restart(ui->checkBox_recordOnlyEmptyKeySamples->isChecked(), ui->checkBox_keepLockedKeySamples->isChecked());

    QString message;
    if (!buildRecordList(&message)) {
        QMessageBox::critical(this, tr("Error"), message, QMessageBox::Ok);
        reject();
        return;
    }
    if (model->audioOutDevice() == KV_NO_AUDIO_OUT) {
        for (const RecordListEntry& entry : pass.list()) {
            if (isPluginInput(entry.multisample)) {
                QMessageBox::information(this, tr("Info"),
                                         tr("Please select a valid audio out device to sample your plugin."));
                reject();
                return;
            }
        }
    }
    nextKey();
}

void RecordDialog::on_pushButton_close_clicked()
{
    accept();
}

void RecordDialog::nextKey()
{
    if (!isVisible())
        return;
    const bool closeAfter = ui->checkBox_closeDialogAfterRecording->isChecked();
    const bool verbose = ui->checkBox_verboseMode->isChecked();
    const bool semi = model->isSemiAutomatic();

    // The options as they are now: they may change between keys.
    pass.setOptions(ui->checkBox_recordOnlyEmptyKeySamples->isChecked(),
                        ui->checkBox_keepLockedKeySamples->isChecked());
    std::vector<int32_t> skipped;
    const bool found = pass.nextKey(&skipped);
    for (int32_t k : skipped)
        log(tr("Skipping NOTE %1 (%2)").arg(k).arg(noteName(k)));

    const int total = pass.totalKeys();
    if (total > 0)
        ui->progressBar->setValue(pass.doneCount() * 100 / total);
    setWindowTitle(tr("%1 - %2 keys (%3 done)").arg(title).arg(total).arg(pass.doneCount()));

    if (found) {
        const RecordListEntry* entry = pass.currentEntry();
        const int key = pass.currentKey();
        KVprj* project = entry->project;
        KVmsl* multisample = entry->multisample;
        log(tr("init PROJECT \"%1\"").arg(KVutil_fromRecordText(project->name, sizeof project->name)));
        log(tr("init MULTI-SAMPLE \"%1\"").arg(KVutil_fromRecordText(multisample->name, sizeof multisample->name)));
        model->selectProject(entry->projectIndex, false);
        model->selectMultisample(entry->multisampleIndex, false);
        pass.beginKey();
        if (verbose)
            log(tr("Opening Audio In Device \"%1\"\r\nwith \"%2\"")
                    .arg(KVutil_fromRecordText(multisample->AudioInDevice, sizeof multisample->AudioInDevice),
                         KVutil_fromRecordText(multisample->AudioInFormat, sizeof multisample->AudioInFormat)));
        ModelValues::keyRecordingLengths(multisample, key, &noteLength, &releaseLength);
        if (stopIfInputGone(true))
            return;
        ui->label_semiAutoRecInfo->setText(tr("Next Key: %1").arg(key));
        if (semi) {
            countdownSeconds = static_cast<float>(ui->doubleSpinBox_countdown->value());
            ui->label_recordedSize->setText(tr("0.0 MB"));
            ui->pushButton_startCountdown->setText(tr("Start Countdown"));
            ui->widget_semiAutomatic->setEnabled(true);
        } else {
            startCountdown();
        }
        return;
    }

    if (semi) {
        ui->label_recordedSize->setText(tr("0.0 MB"));
        ui->pushButton_startCountdown->setText(tr("Start Countdown"));
        ui->pushButton_startRecording->setEnabled(false);
        ui->widget_semiAutomatic->setEnabled(false);
    }
    log(tr("\r\n\r\nFinished recording.\r\n\r\n"));
    reportSilentKeys();
    emit passFinished(pass.doneCount());
    if (closeAfter)
        accept();
    model->markProjectModified(model->currentProjectIndex());
    model->refreshKeySamples();
    model->selectKey(lastRecordedKey, true);
    stopRecording();
}

void RecordDialog::startCountdown()
{
    const double pause = pass.currentEntry()->multisample->recordsettings.recpause;
    nextAnnouncement = static_cast<float>(std::round(pause) - 1.0);
    countdownSeconds = isOfflineBounce() ? 0.0f : static_cast<float>(pause);
    log(tr("recording starts in %1 second(s)").arg(QString::number(countdownSeconds)));
    if (!isVisible())
        return;
    countdownTimer.start(50);
    countdownClock.start();
    ui->pushButton_toggleOscillator->setChecked(false);
}

QString RecordDialog::currentNoteText() const
{
    return tr("NOTE %1 (%2)").arg(pass.currentKey()).arg(noteName(pass.currentKey()));
}

void RecordDialog::recordKeyAgain(const QString& reason, const QString& failure)
{
    if (!pass.retake()) {
        log(reason);
        stopPass(failure);
        return;
    }
    log(tr("%1: recording it again (%2 of %3)")
            .arg(reason, QString::number(pass.retakes()), QString::number(kMaxRetakes)));
    if (!model->isSemiAutomatic()) {
        startCountdown();
        return;
    }
    // The user plays the key again, as after a discarded take.
    ui->label_semiAutoRecInfo->setText(tr("Next Key: %1").arg(pass.currentKey()));
    ui->label_recordedSize->setText(tr("0.0 MB"));
    ui->pushButton_startCountdown->setText(tr("Start Countdown"));
}

void RecordDialog::stopPass(const QString& message)
{
    // The key being recorded keeps its older file.
    pass.keepKeyAsItWas();
    QMessageBox::critical(this, tr("Error"), message);
    reject();
}

void RecordDialog::onCountdownTimeout()
{
    if (stopIfInputGone())
        return;
    const float elapsed = static_cast<float>(countdownClock.elapsed()) / 1000.0f;
    if (elapsed >= countdownSeconds) {
        countdownTimer.stop();
        startCapture();
        if (model->isSemiAutomatic() && isVisible())
            recordingTimer.start(50);
        return;
    }
    if (model->isSemiAutomatic()) {
        ui->label_semiAutoRecInfo->setText(
            tr("Countdown: %1").arg(QString::number(elapsed - countdownSeconds, 'f', 2)));
        return;
    }
    if (nextAnnouncement >= countdownSeconds - elapsed) {
        log(tr("recording starts in %1 second(s)").arg(QString::number(nextAnnouncement)));
        if (nextAnnouncement - 1.0f >= 0.0f)
            nextAnnouncement -= 1.0f;
    }
}

void RecordDialog::startCapture()
{
    const bool semi = model->isSemiAutomatic();
    if (semi)
        log(tr("Recording NOTE %1 (%2), rec.dur. = manual (max. %3 seconds)")
                .arg(pass.currentKey())
                .arg(noteName(pass.currentKey()))
                .arg(QString::number(ui->doubleSpinBox_maxRecLength->value())));
    else
        log(tr("Recording NOTE %1 (%2), rec.dur. = %3 seconds")
                .arg(pass.currentKey())
                .arg(noteName(pass.currentKey()))
                .arg(QString::number(noteLength + releaseLength)));
    if (!isVisible())
        return; // closed meanwhile: no capture at all

    const double seconds =
        semi ? ui->doubleSpinBox_maxRecLength->value() : noteLength + kLeadInSeconds + releaseLength;
    updateTimer.stop();
    recordingTimer.stop();
    // Only the input stream fills a device take: without one the poll would
    // wait forever. Bounces and plug-in layers are filled by the render thread.
    if (stopIfInputGone())
        return;
    const KVmsl* layer = pass.currentEntry() ? pass.currentEntry()->multisample : nullptr;
    const bool bounce = !semi && isOfflineBounce();
    // The audio side sends the note when the take's frames reach it: a
    // device's input callback, or the hosted plug-in's render thread.
    const bool callbackNotes = !semi && !isOfflineBounce() && layer;
    const KVrecordingPass::Capture capture = bounce ? KVrecordingPass::Capture::Bounce
        : callbackNotes                             ? KVrecordingPass::Capture::CallbackNotes
                                                    : KVrecordingPass::Capture::Played;
    const int started = pass.startTake(capture, seconds, noteLength, releaseLength);
    if (!started) {
        // Without a buffer the poll would save an empty take and go on.
        QMessageBox::critical(this, tr("Error"), tr("Unable to allocate memory for the recording buffer."));
        reject();
        return;
    }
    if (semi) {
        updateTimer.start();
        return;
    }
    if (bounce) {
        updateTimer.start();
        return;
    }
    if (!callbackNotes)
        return;
    noteStage = NoteStage::CallbackNotes;
    noteOnShown = false;
    noteTimer.start();
}

void RecordDialog::followCallbackNotes(const KVtakeProgress& take)
{
    const KVnoteProgress notes = AudioStreams::noteProgress();
    if (notes.stage == KV_NOTES_NOT_SILENT) {
        silenceHungNote(notes.leadInPeak);
        return;
    }
    const KVmsl* m = pass.currentEntry()->multisample;
    const int currentKey = pass.currentKey();
    if (notes.onFrame >= 0 && !noteOnShown) {
        noteOnShown = true;
        pass.noteOnSent();
        noteOnFrame = notes.onFrame;
        emit takeNoteSent(0x90 | m->MIDIoutChannel, currentKey, m->MIDIoutAttackVelocity, notes.onFrame);
    }
    if (notes.stage != KV_NOTES_DONE)
        return;
    emit takeNoteSent(0x80 | m->MIDIoutChannel, currentKey, m->MIDIoutReleaseVelocity, notes.offFrame);
    const double rate = take.sampleRate;
    heldSeconds = rate > 0.0 ? (notes.offFrame - notes.onFrame) / rate : 0.0;
    noteStage = NoteStage::Idle;
    noteTimer.stop();
    updateTimer.start(500);
}

void RecordDialog::sendToCurrentMultisample(unsigned char status, int data1, int data2)
{
    const KVmsl* m = pass.currentEntry() ? pass.currentEntry()->multisample : nullptr;
    if (!m)
        return;
    // Channel and velocities were clamped when they were read: sent as stored.
    const unsigned char bytes[3] = {static_cast<unsigned char>(status | m->MIDIoutChannel),
                                    static_cast<unsigned char>(data1), static_cast<unsigned char>(data2)};
    model->sendMidi(bytes, 3, 0);
}

void RecordDialog::onNoteTimerTimeout()
{
    if (!pass.currentEntry() || noteStage == NoteStage::Idle) {
        noteTimer.stop();
        return;
    }
    if (stopIfInputGone())
        return;
    const KVtakeProgress take = AudioStreams::takeProgress();
    if (noteStage == NoteStage::Silencing) {
        watchForSilence(take);
        return;
    }
    if (noteStage == NoteStage::CallbackNotes)
        followCallbackNotes(take);
}

void RecordDialog::silenceHungNote(float peak)
{
    log(tr("The input is not silent before %1 (%2 dB): sending Note Off and All Notes Off")
            .arg(currentNoteText(), QString::number(20.0 * std::log10(peak), 'f', 1)));
    // The lead-in is dropped; the same buffer now listens for the silence.
    AudioStreams::stopTake();
    const KVmsl* m = pass.currentEntry()->multisample;
    if (pass.soundingKey() >= 0)
        sendToCurrentMultisample(0x80, pass.soundingKey(), m->MIDIoutReleaseVelocity);
    sendToCurrentMultisample(0xB0, 0x7B, 0x00);
    silenceWaitSeconds = std::max(releaseLength, kMinSilenceWaitSeconds);
    if (!AudioStreams::startTake(silenceWaitSeconds)) {
        noteStage = NoteStage::Idle;
        noteTimer.stop();
        stopPass(tr("Unable to allocate memory for the recording buffer."));
        return;
    }
    noteStage = NoteStage::Silencing;
}

void RecordDialog::watchForSilence(const KVtakeProgress& take)
{
    const int32_t window = static_cast<int32_t>(std::lround(kSilenceWindowSeconds * take.sampleRate));
    const bool silent = window > 0 && take.frames >= window
        && AudioStreams::isTakeSilent(take.frames - window, take.frames, take.bitsPerSample);
    if (!silent && take.recording)
        return;
    noteStage = NoteStage::Idle;
    noteTimer.stop();
    AudioStreams::resetTake();
    const KVmsl* m = pass.currentEntry()->multisample;
    const QString layer = KVutil_fromRecordText(m->name, sizeof m->name);
    if (!silent) {
        log(tr("The input did not fall silent within %1 second(s)").arg(QString::number(silenceWaitSeconds)));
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

void RecordDialog::onUpdateTimerTimeout()
{
    if (isVisible() && stopIfInputGone())
        return;
    if (!isVisible() || AudioStreams::isTakeRecording())
        return;
    updateTimer.stop();
    recordingTimer.stop();
    // Only a device's input can lose frames (an overflow, an xrun): such a
    // take has a gap and is never saved.
    const KVmsl* layer = pass.currentEntry() ? pass.currentEntry()->multisample : nullptr;
    const int64_t lost = layer && !isOfflineBounce() && !isPluginInput(layer) ? AudioStreams::lostFrames() : 0;
    if (lost > 0) {
        recordKeyAgain(tr("Lost %1 frame(s) of audio input during %2").arg(QString::number(lost), currentNoteText()),
                       tr("%1 of the Multi-Sample \"%2\" still lost audio input after %3 retakes. Recording "
                          "stopped.\n\nThe computer did not keep up with the audio input device \"%4\". Close "
                          "other programs, then record the remaining keys again.")
                           .arg(currentNoteText(), KVutil_fromRecordText(layer->name, sizeof layer->name),
                                QString::number(kMaxRetakes),
                                KVutil_fromRecordText(layer->AudioInDevice, sizeof layer->AudioInDevice)));
        return;
    }
    if (!checkTakeSignal(AudioStreams::takeBuffer()))
        return;
    saveAndAnalyseTake(AudioStreams::takeBuffer());
}

void RecordDialog::stopRecording()
{
    // A take being saved keeps its file; its analysis or loop search stops.
    if (takeJob)
        takeJob->cancel();
    updateTimer.stop();
    // A stopped pass also starts no capture and sends no pending note later.
    countdownTimer.stop();
    recordingTimer.stop();
    noteTimer.stop();
    noteStage = NoteStage::Idle;
    AudioStreams::resetTake();
    const KVmsl* m = model->currentMultisample();
    if (!m)
        return;
    const unsigned char channel = static_cast<unsigned char>(m->MIDIoutChannel);
    const int currentKey = pass.currentKey();
    if (currentKey >= 0) {
        const unsigned char off[3] = {static_cast<unsigned char>(0x80 | channel), static_cast<unsigned char>(currentKey),
                                      static_cast<unsigned char>(m->MIDIoutReleaseVelocity)};
        model->sendMidi(off, 3, 0);
    }
    const unsigned char allNotesOff[3] = {static_cast<unsigned char>(0xB0 | channel), 0x7B, 0x00};
    model->sendMidi(allNotesOff, 3, 0);
}

void RecordDialog::onAccepted()
{
    stopRecording();
}

void RecordDialog::onRejected()
{
    stopRecording();
}

// ---------------------------------------------------------------------------
// Lost devices and takes without signal

bool RecordDialog::stopIfInputGone(bool askServer)
{
    const KVmsl* layer = pass.currentEntry() ? pass.currentEntry()->multisample : nullptr;
    if (!layer || isOfflineBounce() || isPluginInput(layer))
        return false;
    const QString device = KVutil_fromRecordText(layer->AudioInDevice, sizeof layer->AudioInDevice);
    const QString layerName = KVutil_fromRecordText(layer->name, sizeof layer->name);
    if (AudioStreams::isServerLost()) {
        const QString server = QString::fromStdString(AudioStreams::serverName());
        log(tr("The JACK server \"%1\" stopped").arg(server));
        stopPassOnDeviceError(tr("The JACK server \"%1\" stopped: recording stopped before %2 of the Multi-Sample "
                                 "\"%3\"; nothing of this key was saved.\n\nStart the server again; the status bar "
                                 "tells whether the audio devices could be connected again. Then record the "
                                 "remaining keys.")
                                  .arg(server, currentNoteText(), layerName));
        return true;
    }
    if (!AudioStreams::isInputRunning()) {
        stopPass(tr("No audio is coming in for the Multi-Sample \"%1\": its audio input device \"%2\" could not be "
                    "opened.")
                     .arg(layerName, device));
        return true;
    }
    // The polls during a take read the engine's flag; a key's start also
    // looks the device up.
    if (!(askServer ? AudioStreams::isInputDeviceGone() : AudioStreams::isInputLost()))
        return false;
    log(tr("The audio input device \"%1\" is gone").arg(device));
    stopPassOnDeviceError(tr("The audio input device \"%1\" is gone. Recording stopped before %2 of the Multi-Sample "
                             "\"%3\"; nothing of this key was saved.\n\nConnect the device again, or choose it again "
                             "under Audio In in the Input/Output panel, then record the remaining keys.")
                              .arg(device, currentNoteText(), layerName));
    return true;
}

void RecordDialog::stopPassOnDeviceError(const QString& message)
{
    if (ui->checkBox_closeDialogAfterRecording->isChecked()) {
        stopPass(message);
        return;
    }
    // The dialog stays with its log, ready for the remaining keys once the
    // device is back.
    pass.keepKeyAsItWas();
    stopRecording();
    ui->pushButton_startRecording->setEnabled(true);
    QMessageBox::critical(this, tr("Error"), message);
}

bool RecordDialog::checkTakeSignal(KVaudiosegment* takeBuffer)
{
    if (!pass.currentEntry() || pass.currentKey() < 0)
        return false;
    const KVtake take = KVtake_prepare(takeBuffer);
    // The lead-in is the silence the take begins with (the note-on leaves
    // once the take holds it); a take the user plays has none.
    const int32_t leadIn = model->isSemiAutomatic()
        ? 0
        : static_cast<int32_t>(std::lround(kLeadInSeconds * take.format.nSamplesPerSec));
    const KVtakeSignal signal = KVtake_checkSignal(take, leadIn);
    if (signal.hasSignal) {
        pass.takeWithSignal();
        return true;
    }
    auto db = [](double peak) {
        return peak > 0.0 ? QString::number(20.0 * std::log10(peak), 'f', 1) : QStringLiteral("-inf");
    };
    const QString reason = tr("No signal in the take of %1 (peak %2 dB, lead-in %3 dB)")
                               .arg(currentNoteText(), db(signal.notePeak), db(signal.leadInPeak));
    const KVmsl* layer = pass.currentEntry()->multisample;
    const QString layerName = KVutil_fromRecordText(layer->name, sizeof layer->name);
    AudioStreams::resetTake();
    const KVrecordingPass::Silence silence = pass.takeWithoutSignal();
    if (silence == KVrecordingPass::Silence::RecordAgain) {
        recordKeyAgain(reason, tr("%1 of the Multi-Sample \"%2\" gave no signal. Recording stopped.")
                                   .arg(currentNoteText(), layerName));
        return false;
    }
    log(tr("%1: the key is left as it was").arg(reason));
    if (silence == KVrecordingPass::Silence::AskWhetherToStop) {
        const QString device = KVutil_fromRecordText(layer->AudioInDevice, sizeof layer->AudioInDevice);
        const auto answer = QMessageBox::question(
            this, tr("No Signal"),
            tr("Three keys in a row gave no signal, the last %1.\n\nIs the instrument on, and does it reach the audio "
               "input device \"%2\"?\n\nStop recording?")
                .arg(currentNoteText(), device),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        if (answer != QMessageBox::No) {
            log(tr("Recording stopped: no signal"));
            model->refreshKeySamples();
            reject();
            return false;
        }
    }
    nextKey();
    return false;
}

void RecordDialog::reportSilentKeys()
{
    if (pass.silentKeys().empty())
        return;
    QStringList silentKeys;
    for (const KVrecordingPass::SilentKey& silent : pass.silentKeys())
        silentKeys.append(tr("%1: %2").arg(
            KVutil_fromRecordText(silent.entry->multisample->name, sizeof silent.entry->multisample->name),
            tr("NOTE %1 (%2)").arg(silent.key).arg(noteName(silent.key))));
    QMessageBox::warning(this, tr("No Signal"),
                         tr("These keys gave no signal and were not recorded (their older files were kept):\n\n%1"
                            "\n\nCheck that the instrument plays them, then record them again.")
                             .arg(silentKeys.join('\n')));
    pass.clearSilentKeys();
}

// ---------------------------------------------------------------------------
// Take

void RecordDialog::saveAndAnalyseTake(KVaudiosegment* takeBuffer)
{
    const RecordListEntry* entry = pass.currentEntry();
    if (!isVisible() || !entry || pass.currentKey() < 0)
        return;
    const std::string path = ModelValues::keySamplePath(pass.currentKey(), entry->project, entry->multisample->name);
    log(tr("saving \"%1\"").arg(KVutil_toSlashPath(KVutil_fromRecordText(path.c_str()))));

    // The jobs work on copies: the recording buffer is the next take's, and
    // the records are the window's.
    std::shared_ptr<KVrecordedTake> take =
        KVrecordedTake::capture(*entry, pass.currentKey(), pass.keyWasLocked(), takeBuffer);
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

void RecordDialog::searchLoopOut(const std::shared_ptr<KVrecordedTake>& take)
{
    take->beginLoopSearch();
    log(tr("        searching for loop-Out, search dur. = %1 second(s)")
            .arg(QString::number(KVtake_loopSearchSeconds(take->analysed, take->take))));
    KVjob* job = startTakeJob(take, true, [take](std::string*) { return take->searchLoop(); });
    if (job)
        ProgressDialog::showFor(job, this, tr("Loop Detection - This may take a bit..."));
}

KVjob* RecordDialog::startTakeJob(const std::shared_ptr<KVrecordedTake>& take, bool search,
                                  std::function<KVjobOutcome(std::string* message)> work)
{
    QPointer<RecordDialog> self(this);
    KestrelvaneModel* facade = model;
    // The take works on its own records; the facade names its project to the
    // window (and says so when it was closed), the take finds its key itself.
    KVjob* job = model->startJobOnProject(
        model->projectId(model->findProject(take->projectName.c_str())), take->multisampleIndex,
        KestrelvaneModel::JobResult::Nothing,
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
    // The pass's own controls wait; closing the dialog stays, and stops the job.
    waiting.hold({ui->pushButton_startRecording, ui->widget_semiAutomatic});
    return job;
}

namespace {

// The take's result on its key among the projects loaded now; the project
// it replaced a record of is marked modified.
void applyTake(KestrelvaneModel* model, KVrecordedTake& take)
{
    model->applyRecordedTake(take);
}

} // namespace

void RecordDialog::takeJobEnded(QPointer<RecordDialog> self, KestrelvaneModel* model,
                                const std::shared_ptr<KVrecordedTake>& take, bool search, KVjobOutcome outcome,
                                const QString& message)
{
    // The dialog may be gone (destroyed during the job): the take's result
    // still lands on its key. A dialog waiting to close closes now.
    RecordDialog* dialog = self.data();
    const int closing = dialog ? dialog->closeWhenJobEnds : -1;
    const bool passGoesOn = dialog && dialog->isVisible() && closing < 0;
    if (dialog) {
        dialog->takeJob = nullptr;
        dialog->waiting.release();
    }
    auto close = [&] {
        if (dialog && closing >= 0) {
            dialog->closeWhenJobEnds = -1;
            dialog->done(closing);
        }
    };
    if (!take->written) {
        applyTake(model, *take);
        if (passGoesOn) {
            QMessageBox::critical(dialog, tr("Error"), message);
            dialog->reject(); // records no further key
        }
        model->refreshKeySamples();
        close();
        return;
    }
    if (!search && take->needsLoopSearch()) {
        if (passGoesOn) {
            dialog->searchLoopOut(take);
            return;
        }
        take->leaveLoopOff();
    }
    if (search && outcome != KVjobOutcome::Done)
        take->leaveLoopOff();
    applyTake(model, *take);
    if (dialog) {
        if (!search && take->loopMode == KV_LOOP_FORWARD_BACKWARD)
            dialog->log(tr("       setting loop-Out"));
        if (take->loopNotSearched)
            dialog->log(tr("        loop search cancelled: loop left off"));
    }
    if (!passGoesOn) {
        model->refreshKeySamples();
        close();
        return;
    }
    dialog->completeTake(*take);
}

void RecordDialog::done(int result)
{
    // No worker outlives the pass: the job is asked to stop, and the dialog
    // closes once its end has been put on the key.
    if (takeJob && takeJob->isRunning()) {
        closeWhenJobEnds = result;
        takeJob->cancel();
        return;
    }
    QDialog::done(result);
}

void RecordDialog::completeTake(const KVrecordedTake& take)
{
    const KVmsl* multisample = pass.currentEntry()->multisample;
    const int currentKey = pass.currentKey();
    const KVmsl_key* key = &multisample->keys[currentKey];
    if (!take.loopNotSearched && KVtake_loopLeftOff(*key, multisample->recordsettings))
        log(tr("        loop of %1 frames is shorter than the compare window of the loop search: loop left off")
                .arg(static_cast<qint64>(key->Loop_Out) - key->Loop_In));

    if (model->selectionLevel() != 2)
        model->setSelectionLevel(2);
    model->selectMultisample(model->currentMultisampleIndex(), false);
    model->selectKey(currentKey, true);
    lastRecordedKey = currentKey;

    if (!model->isSemiAutomatic()) {
        pass.keyDone();
        nextKey();
        return;
    }
    RecordingCheckDialog check(model, this);
    if (check.exec() == QDialog::Accepted) {
        // Cut to the record's field at a character boundary.
        char name[KV_NAME_SIZE];
        KVutil_toRecordText(check.keyName(), name, sizeof name);
        const RecordListEntry* entry = pass.currentEntry();
        model->setKeyName(entry->projectIndex, entry->multisampleIndex, currentKey, name);
        pass.keyDone();
        nextKey();
    } else {
        ui->label_semiAutoRecInfo->setText(tr("Next Key: %1").arg(currentKey));
        ui->pushButton_startCountdown->setText(tr("Start Countdown"));
    }
}

// ---------------------------------------------------------------------------
// Semi-automatic controls

void RecordDialog::on_pushButton_startCountdown_clicked()
{
    if (ui->pushButton_startCountdown->text() == tr("Start Countdown")) {
        ui->pushButton_startCountdown->setText(tr("Stop Recording"));
        countdownTimer.start(50);
        countdownClock.start();
        ui->pushButton_toggleOscillator->setChecked(false);
        return;
    }
    ui->pushButton_startCountdown->setText(tr("Start Countdown"));
    countdownTimer.stop();
    recordingTimer.stop();
    if (countdownClock.isValid() && countdownClock.elapsed() / 1000.0 > countdownSeconds) {
        AudioStreams::stopTake(); // the poll hands the take to the analysis
    } else {
        ui->label_semiAutoRecInfo->setText(tr("Next Key: %1").arg(pass.currentKey()));
        ui->label_recordedSize->setText(tr("0.0 MB"));
    }
}

void RecordDialog::onRecordingTimerTimeout()
{
    ui->label_semiAutoRecInfo->setText(
        tr("Recording: %1")
            .arg(QString::number(countdownClock.elapsed() / 1000.0 - countdownSeconds, 'f', 2)));
    // Read without the record mutex, which the input callback must find free.
    const KVtakeProgress take = AudioStreams::takeProgress();
    const KVaudioparams& params = AudioStreams::takeBuffer()->params;
    const double bytes = params.bitsPerSample / 8 * params.numberOfChannels * static_cast<double>(take.frames);
    ui->label_recordedSize->setText(tr("%1 MB").arg(QString::number(bytes / 1048576.0, 'f', 2)));
}

// ---------------------------------------------------------------------------
// Tuning oscillator

int RecordDialog::oscillatorType() const
{
    if (ui->radioButton_oscTypeSine->isChecked())
        return KV_OSC_SINE;
    if (ui->radioButton_oscTypeRect->isChecked())
        return KV_OSC_RECTANGLE;
    if (ui->radioButton_oscTypeSaw->isChecked())
        return KV_OSC_SAW;
    return KV_OSC_SINE;
}

void RecordDialog::playOscillator()
{
    const int key = pass.currentKey() >= 0 ? pass.currentKey() : kOscillatorDefaultKey;
    AudioStreams::playOscillator(key, static_cast<float>(ui->doubleSpinBox_volume->value()), oscillatorType());
}

void RecordDialog::on_pushButton_toggleOscillator_toggled(bool on)
{
    if (on)
        playOscillator();
    else
        model->stopPlayback();
}

void RecordDialog::on_doubleSpinBox_volume_valueChanged(double)
{
    if (ui->pushButton_toggleOscillator->isChecked())
        playOscillator();
}

void RecordDialog::on_radioButton_oscTypeSine_toggled(bool selected)
{
    if (selected && ui->pushButton_toggleOscillator->isChecked())
        playOscillator();
}

void RecordDialog::on_radioButton_oscTypeRect_toggled(bool selected)
{
    if (selected && ui->pushButton_toggleOscillator->isChecked())
        playOscillator();
}

void RecordDialog::on_radioButton_oscTypeSaw_toggled(bool selected)
{
    if (selected && ui->pushButton_toggleOscillator->isChecked())
        playOscillator();
}
