// The recording dialog: record list, key sequence, countdown, capture and
// note timing, take saving and analysis, semi-automatic controls and the
// tuning oscillator.
#include "RecordDialog.h"

#include "ui_RecordDialog.h"

#include "KestrelvaneModel.h"
#include "ProgressDialog.h"
#include "RecordingCheckDialog.h"
#include "WindowStateFile.h"
#include "kv_audio.h"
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
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

const char* const kOnlyEmptyKey = "RecordDialog/RecordOnlyEmptyKeys";
const char* const kKeepLockedKey = "RecordDialog/KeepLockedKeys";
const char* const kCloseAfterKey = "RecordDialog/CloseDialogAfterRecording";
const char* const kVerboseKey = "RecordDialog/EnableVerboseMode";

// The oscillator's key before the first key of a pass is prepared.
const int kOscillatorDefaultKey = 60;
// Silence captured before the note-on: the analysis measures the noise floor
// in it.
const double kLeadInSeconds = 0.5;
// How often the take's frames are looked at while a note is due: a few
// milliseconds, well inside one buffer of most devices. A device's input
// callback sends its take's notes itself; the poll then only follows them.
const int kNotePollMs = 2;
// A spoilt take of a key is recorded again at most this often.
const int kMaxRetakes = 3;
// After All Notes Off the input counts as silent again once this much of it
// stayed below the silence level.
const double kSilenceWindowSeconds = 0.1;
// The wait for that silence lasts the key's release length, at least this
// long: a layer recorded without release still gives the instrument its own.
const double kMinSilenceWaitSeconds = 1.0;

bool hasKey(const RecordListEntry& entry, int key)
{
    return (entry.keyMask[key / 8] >> (key % 8)) & 1;
}

QString noteName(int key)
{
    return QString::fromStdString(KVkey_noteName(key));
}

bool isPluginInput(const KVmsl* multisample)
{
    return multisample
        && std::strncmp(multisample->AudioInDevice, KV_VST_PLUGIN, sizeof multisample->AudioInDevice) == 0;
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
    freeRecordList();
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

void RecordDialog::freeRecordList()
{
    std::free(recordList);
    recordList = nullptr;
    recordCount = 0;
    currentRecord = nullptr;
    lastNoteRecord = nullptr;
    lastNoteKey = -1;
}

bool RecordDialog::buildRecordList(QString* message)
{
    freeRecordList();
    int count = 0;
    switch (scope) {
    case RecordScope::SelectedProject:
    case RecordScope::SelectedMultisample:
        count = model->multisampleCount();
        break;
    case RecordScope::AllProjects:
        for (int p = 0; p < model->projectCount(); ++p)
            count += model->project(p)->multisampleCount;
        break;
    default:
        *message = tr("illegal menu id");
        return false;
    }
    if (count <= 0) {
        *message = tr("There's nothing to record.");
        return false;
    }
    recordList = static_cast<RecordListEntry*>(std::calloc(static_cast<size_t>(count), sizeof(RecordListEntry)));
    if (!recordList) {
        *message = tr("Unable to allocate memory for the record-list.");
        return false;
    }
    auto add = [&](int projectIndex, int multisampleIndex) {
        RecordListEntry& entry = recordList[recordCount++];
        entry.projectIndex = projectIndex;
        entry.project = model->project(projectIndex);
        entry.multisampleIndex = multisampleIndex;
        entry.multisample = &entry.project->multisamples[multisampleIndex];
    };
    const int current = model->currentProjectIndex();
    if (scope == RecordScope::SelectedMultisample) {
        add(current, model->currentMultisampleIndex());
    } else if (scope == RecordScope::SelectedProject) {
        for (int m = 0; m < count; ++m)
            add(current, m);
    } else {
        for (int p = 0; p < model->projectCount(); ++p)
            for (int m = 0; m < model->project(p)->multisampleCount && recordCount < count; ++m)
                add(p, m);
    }

    for (int i = 0; i < recordCount; ++i) {
        const KVprj* project = recordList[i].project;
        if (!KVutil_isDirectory(project->datapath)) {
            *message = tr("The path \"%1\" doesn't exist.\n\nCheck the datapath in the project settings\n"
                          "of the project \"%2\"")
                           .arg(KVutil_fromRecordText(project->datapath, sizeof project->datapath),
                                KVutil_fromRecordText(project->name, sizeof project->name));
            freeRecordList();
            return false;
        }
    }

    selectedKeyCount = 0;
    emptyKeyCount = 0;
    for (int i = 0; i < recordCount; ++i) {
        RecordListEntry& entry = recordList[i];
        KVmsl* multisample = entry.multisample;
        const int first = std::max<int>(0, multisample->KBrangeIn);
        const int last = std::min<int>(KV_KEYS - 1, multisample->KBrangeOut);
        for (int k = first; k <= last; ++k) {
            KVmsl_key& key = multisample->keys[k];
            if (!key.selected)
                continue;
            // The flag follows the files; layers other than the current one
            // may not have been looked at since their files changed.
            key.hasSample = KVkey_sampleFileExists(entry.project, multisample, k) ? 1 : 0;
            entry.keyMask[k / 8] |= static_cast<uint8_t>(1u << (k % 8));
            ++entry.keyCount;
            ++selectedKeyCount;
            if (!key.hasSample)
                ++emptyKeyCount;
        }
    }
    if (selectedKeyCount == 0) {
        *message = tr("There aren't any Keys that need to be recorded.\n"
                      "Please click on \"All\" or \"Step\" on the left Keyboard Range Selector.\n"
                      "You can select single Keys to be recorded by Ctrl-clicking on them.");
        freeRecordList();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Pass

void RecordDialog::on_pushButton_startRecording_clicked()
{
    ui->pushButton_startRecording->setEnabled(false);
    ui->progressBar->setValue(0);
    freeRecordList();
    recordIndex = 0;
    currentKey = -1;
    lastRecordedKey = -1;
    doneCount = 0;
    silentKeysInARow = 0;
    silentKeys.clear();

    QString message;
    if (!buildRecordList(&message)) {
        QMessageBox::critical(this, tr("Error"), message, QMessageBox::Ok);
        reject();
        return;
    }
    if (model->audioOutDevice() == KV_NO_AUDIO_OUT) {
        for (int i = 0; i < recordCount; ++i) {
            if (isPluginInput(recordList[i].multisample)) {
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
    const bool onlyEmpty = ui->checkBox_recordOnlyEmptyKeySamples->isChecked();
    const bool keepLocked = ui->checkBox_keepLockedKeySamples->isChecked();
    const bool closeAfter = ui->checkBox_closeDialogAfterRecording->isChecked();
    const bool verbose = ui->checkBox_verboseMode->isChecked();
    const bool semi = model->isSemiAutomatic();

    bool found = false;
    while (!found && recordIndex < recordCount) {
        currentRecord = &recordList[recordIndex];
        for (int k = currentKey + 1; k < KV_KEYS; ++k) {
            if (!hasKey(*currentRecord, k))
                continue;
            currentKey = k;
            const KVmsl_key& key = currentRecord->multisample->keys[k];
            if (key.hasSample && (onlyEmpty || (keepLocked && key.locked))) {
                log(tr("Skipping NOTE %1 (%2)").arg(k).arg(noteName(k)));
                continue;
            }
            found = true;
            break;
        }
        if (!found) {
            ++recordIndex;
            currentKey = -1;
        }
    }

    const int total = onlyEmpty ? emptyKeyCount : selectedKeyCount;
    if (total > 0)
        ui->progressBar->setValue(doneCount * 100 / total);
    setWindowTitle(tr("%1 - %2 keys (%3 done)").arg(title).arg(total).arg(doneCount));

    if (found) {
        KVprj* project = currentRecord->project;
        KVmsl* multisample = currentRecord->multisample;
        log(tr("init PROJECT \"%1\"").arg(KVutil_fromRecordText(project->name, sizeof project->name)));
        log(tr("init MULTI-SAMPLE \"%1\"").arg(KVutil_fromRecordText(multisample->name, sizeof multisample->name)));
        model->selectProject(currentRecord->projectIndex, false);
        model->selectMultisample(currentRecord->multisampleIndex, false);
        KVmsl_key& key = multisample->keys[currentKey];
        keyWasLocked = key.locked;
        key.hasSample = 0;
        key.locked = 0;
        if (verbose)
            log(tr("Opening Audio In Device \"%1\"\r\nwith \"%2\"")
                    .arg(KVutil_fromRecordText(multisample->AudioInDevice, sizeof multisample->AudioInDevice),
                         KVutil_fromRecordText(multisample->AudioInFormat, sizeof multisample->AudioInFormat)));
        KVmsl_keyRecordingLengths(multisample, currentKey, &noteLength, &releaseLength);
        retakes = 0;
        silentTakes = 0;
        if (stopIfInputGone(true))
            return;
        ui->label_semiAutoRecInfo->setText(tr("Next Key: %1").arg(currentKey));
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
    emit passFinished(doneCount);
    if (closeAfter)
        accept();
    model->markProjectModified(model->currentProjectIndex());
    model->refreshKeySamples();
    model->selectKey(lastRecordedKey, true);
    stopRecording();
}

void RecordDialog::startCountdown()
{
    const double pause = currentRecord->multisample->recordsettings.recpause;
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
    return tr("NOTE %1 (%2)").arg(currentKey).arg(noteName(currentKey));
}

void RecordDialog::recordKeyAgain(const QString& reason, const QString& failure)
{
    if (retakes >= kMaxRetakes) {
        log(reason);
        stopPass(failure);
        return;
    }
    ++retakes;
    log(tr("%1: recording it again (%2 of %3)").arg(reason, QString::number(retakes), QString::number(kMaxRetakes)));
    if (!model->isSemiAutomatic()) {
        startCountdown();
        return;
    }
    // The user plays the key again, as after a discarded take.
    ui->label_semiAutoRecInfo->setText(tr("Next Key: %1").arg(currentKey));
    ui->label_recordedSize->setText(tr("0.0 MB"));
    ui->pushButton_startCountdown->setText(tr("Start Countdown"));
}

void RecordDialog::keepCurrentKeyAsItWas()
{
    if (!currentRecord || currentKey < 0)
        return;
    KVmsl* layer = currentRecord->multisample;
    KVmsl_key& key = layer->keys[currentKey];
    key.hasSample = KVkey_sampleFileExists(currentRecord->project, layer, currentKey) ? 1 : 0;
    key.locked = keyWasLocked;
}

void RecordDialog::stopPass(const QString& message)
{
    // The key being recorded keeps its older file.
    keepCurrentKeyAsItWas();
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
                .arg(currentKey)
                .arg(noteName(currentKey))
                .arg(QString::number(ui->doubleSpinBox_maxRecLength->value())));
    else
        log(tr("Recording NOTE %1 (%2), rec.dur. = %3 seconds")
                .arg(currentKey)
                .arg(noteName(currentKey))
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
    const KVmsl* layer = currentRecord ? currentRecord->multisample : nullptr;
    // The audio side sends the note when the take's frames reach it: a
    // device's input callback, or the hosted plug-in's render thread.
    const bool callbackNotes = !semi && !isOfflineBounce() && layer;
    KVtakeNotes notes;
    if (callbackNotes) {
        const double rate = KVaudio_getRecorder()->inputParams.sampleRate;
        notes.noteOnFrame = static_cast<int32_t>(std::lround(kLeadInSeconds * rate));
        notes.noteFrames = static_cast<int32_t>(std::lround(noteLength * rate));
        // Channel and velocities were clamped when they were read: sent as stored.
        const uint8_t channel = static_cast<uint8_t>(layer->MIDIoutChannel);
        const uint8_t key = static_cast<uint8_t>(currentKey);
        const uint8_t on[3] = {static_cast<uint8_t>(0x90 | channel), key,
                               static_cast<uint8_t>(layer->MIDIoutAttackVelocity)};
        const uint8_t off[3] = {static_cast<uint8_t>(0x80 | channel), key,
                                static_cast<uint8_t>(layer->MIDIoutReleaseVelocity)};
        std::memcpy(notes.noteOn, on, 3);
        std::memcpy(notes.noteOff, off, 3);
        notes.silenceLevel = KVaudio_silenceLevel(KVaudio_getRecorder()->inputParams.bitsPerSample);
        notes.toPlugin = isPluginInput(layer);
    }
    if (!(callbackNotes ? KVaudio_startRecordingWithNotes(seconds, notes) : KVaudio_startRecording(seconds))) {
        // Without a buffer the poll would save an empty take and go on.
        QMessageBox::critical(this, tr("Error"), tr("Unable to allocate memory for the recording buffer."));
        reject();
        return;
    }
    if (semi) {
        updateTimer.start();
        return;
    }
    if (isOfflineBounce()) {
        const KVmsl* m = model->currentMultisample();
        if (!m)
            return;
        KVaudioengine* recorder = KVaudio_getRecorder();
        {
            std::lock_guard<std::mutex> lock(recorder->recordMutex);
            recorder->bounceNote = currentKey;
            recorder->bouncePreSeconds = static_cast<float>(kLeadInSeconds);
            recorder->bounceNoteSeconds = static_cast<float>(noteLength);
            recorder->bounceReleaseSeconds = static_cast<float>(releaseLength);
            recorder->bounceVelocityOn = m->MIDIoutAttackVelocity;
            recorder->bounceVelocityOff = m->MIDIoutReleaseVelocity;
            recorder->bounceChannel = m->MIDIoutChannel;
        }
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
    const KVnoteProgress notes = KVaudio_noteProgress();
    if (notes.stage == KV_NOTES_NOT_SILENT) {
        silenceHungNote(notes.leadInPeak);
        return;
    }
    const KVmsl* m = currentRecord->multisample;
    if (notes.onFrame >= 0 && !noteOnShown) {
        noteOnShown = true;
        lastNoteRecord = currentRecord;
        lastNoteKey = currentKey;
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
    const KVmsl* m = currentRecord ? currentRecord->multisample : nullptr;
    if (!m)
        return;
    // Channel and velocities were clamped when they were read: sent as stored.
    const unsigned char bytes[3] = {static_cast<unsigned char>(status | m->MIDIoutChannel),
                                    static_cast<unsigned char>(data1), static_cast<unsigned char>(data2)};
    model->sendMidi(bytes, 3, 0);
}

void RecordDialog::onNoteTimerTimeout()
{
    if (!currentRecord || noteStage == NoteStage::Idle) {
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

void RecordDialog::silenceHungNote(float peak)
{
    log(tr("The input is not silent before %1 (%2 dB): sending Note Off and All Notes Off")
            .arg(currentNoteText(), QString::number(20.0 * std::log10(peak), 'f', 1)));
    // The lead-in is dropped; the same buffer now listens for the silence.
    KVaudio_stopRecording();
    const KVmsl* m = currentRecord->multisample;
    if (lastNoteRecord == currentRecord && lastNoteKey >= 0)
        sendToCurrentMultisample(0x80, lastNoteKey, m->MIDIoutReleaseVelocity);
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

void RecordDialog::watchForSilence(const KVtakeProgress& take)
{
    const int32_t window = static_cast<int32_t>(std::lround(kSilenceWindowSeconds * take.sampleRate));
    const bool silent = window > 0 && take.frames >= window
        && KVaudio_takePeak(take.frames - window, take.frames) <= KVaudio_silenceLevel(take.bitsPerSample);
    if (!silent && take.recording)
        return;
    noteStage = NoteStage::Idle;
    noteTimer.stop();
    KVaudio_resetTake();
    const KVmsl* m = currentRecord->multisample;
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
    if (!isVisible() || KVaudio_isRecording())
        return;
    updateTimer.stop();
    recordingTimer.stop();
    // Only a device's input can lose frames (an overflow, an xrun): such a
    // take has a gap and is never saved.
    const KVmsl* layer = currentRecord ? currentRecord->multisample : nullptr;
    const int64_t lost = layer && !isOfflineBounce() && !isPluginInput(layer) ? KVaudio_lostFrames() : 0;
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
    if (!checkTakeSignal(KVaudio_getRecorder()))
        return;
    saveAndAnalyseTake(KVaudio_getRecorder());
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
    KVaudio_resetTake();
    const KVmsl* m = model->currentMultisample();
    if (!m)
        return;
    const unsigned char channel = static_cast<unsigned char>(m->MIDIoutChannel);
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
    const KVmsl* layer = currentRecord ? currentRecord->multisample : nullptr;
    if (!layer || isOfflineBounce() || isPluginInput(layer))
        return false;
    const QString device = KVutil_fromRecordText(layer->AudioInDevice, sizeof layer->AudioInDevice);
    if (!KVaudio_isInputRunning()) {
        stopPass(tr("No audio is coming in for the Multi-Sample \"%1\": its audio input device \"%2\" could not be "
                    "opened.")
                     .arg(KVutil_fromRecordText(layer->name, sizeof layer->name), device));
        return true;
    }
    // The polls during a take read the engine's flag; a key's start also
    // looks the device up.
    if (!(askServer ? KVaudio_isInputDeviceGone() : KVaudio_isInputLost()))
        return false;
    log(tr("The audio input device \"%1\" is gone").arg(device));
    stopPass(tr("The audio input device \"%1\" is gone. Recording stopped before %2 of the Multi-Sample \"%3\"; "
                "nothing of this key was saved.\n\nConnect the device again, or choose it again under Audio In in "
                "the Input/Output panel, then record the remaining keys.")
                 .arg(device, currentNoteText(), KVutil_fromRecordText(layer->name, sizeof layer->name)));
    return true;
}

bool RecordDialog::checkTakeSignal(KVaudioengine* recorder)
{
    if (!currentRecord || currentKey < 0)
        return false;
    const KVtake take = KVtake_prepare(&recorder->recordBuffer);
    // The lead-in is the silence the take begins with (the note-on leaves
    // once the take holds it); a take the user plays has none.
    const int32_t leadIn = model->isSemiAutomatic()
        ? 0
        : static_cast<int32_t>(std::lround(kLeadInSeconds * take.format.nSamplesPerSec));
    const KVtakeSignal signal = KVtake_checkSignal(take, leadIn);
    if (signal.hasSignal) {
        silentKeysInARow = 0;
        return true;
    }
    auto db = [](double peak) {
        return peak > 0.0 ? QString::number(20.0 * std::log10(peak), 'f', 1) : QStringLiteral("-inf");
    };
    const QString reason = tr("No signal in the take of %1 (peak %2 dB, lead-in %3 dB)")
                               .arg(currentNoteText(), db(signal.notePeak), db(signal.leadInPeak));
    KVmsl* layer = currentRecord->multisample;
    const QString layerName = KVutil_fromRecordText(layer->name, sizeof layer->name);
    if (++silentTakes < 2) {
        KVaudio_resetTake();
        recordKeyAgain(reason, tr("%1 of the Multi-Sample \"%2\" gave no signal. Recording stopped.")
                                   .arg(currentNoteText(), layerName));
        return false;
    }
    // Some instruments have silent keys: the key keeps what it had.
    KVaudio_resetTake();
    log(tr("%1: the key is left as it was").arg(reason));
    keepCurrentKeyAsItWas();
    silentKeys.append(tr("%1: %2").arg(layerName, currentNoteText()));
    if (++silentKeysInARow >= 3) {
        silentKeysInARow = 0;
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
    if (silentKeys.isEmpty())
        return;
    QMessageBox::warning(this, tr("No Signal"),
                         tr("These keys gave no signal and were not recorded (their older files were kept):\n\n%1"
                            "\n\nCheck that the instrument plays them, then record them again.")
                             .arg(silentKeys.join('\n')));
    silentKeys.clear();
}

// ---------------------------------------------------------------------------
// Take

// A take on its way to its key: copies of the captured frames and of the
// project, which the jobs write and analyse, and where the result goes.
struct RecordedTake {
    KVprj* project = nullptr;
    int32_t projectIndex = -1;
    int32_t multisampleIndex = -1;
    int32_t key = -1;
    uint8_t keyWasLocked = 0;
    std::unique_ptr<KVprj> records;
    std::vector<uint8_t> samples;
    KVtake take{};
    bool written = false;
    // The record as the analysis left it, before the loop search.
    KVmsl_key analysed{};
    // The loop mode the analysis chose, before its loop end was placed.
    uint8_t loopMode = KV_LOOP_NONE;
    bool loopNotSearched = false;

    KVmsl_key& keyRecord() { return records->multisamples[multisampleIndex].keys[key]; }
};

namespace {

// The key the take was recorded for, while its project and layer are still
// where they were.
KVmsl_key* recordedKey(KestrelvaneModel* model, const RecordedTake& t)
{
    if (t.projectIndex < 0 || t.projectIndex >= model->projectCount() || model->project(t.projectIndex) != t.project)
        return nullptr;
    if (t.multisampleIndex < 0 || t.multisampleIndex >= t.project->multisampleCount)
        return nullptr;
    KVmsl& layer = t.project->multisamples[t.multisampleIndex];
    const KVmsl& recorded = t.records->multisamples[t.multisampleIndex];
    if (std::strncmp(layer.name, recorded.name, sizeof layer.name) != 0)
        return nullptr;
    return &layer.keys[t.key];
}

// A written take's record lands on its key and marks its project; a take
// that was not written leaves the key as it was before its takes.
void applyTake(KestrelvaneModel* model, RecordedTake& t)
{
    KVmsl_key* target = recordedKey(model, t);
    if (!target)
        return;
    if (!t.written) {
        target->hasSample = KVkey_sampleFileExists(t.project, &t.project->multisamples[t.multisampleIndex], t.key);
        target->locked = t.keyWasLocked;
        return;
    }
    *target = t.keyRecord();
    model->markProjectModified(t.projectIndex);
}

} // namespace

void RecordDialog::saveAndAnalyseTake(KVaudioengine* recorder)
{
    if (!isVisible() || !currentRecord || currentKey < 0)
        return;
    KVprj* project = currentRecord->project;
    KVmsl* multisample = currentRecord->multisample;
    const std::string path = KVkey_samplePath(currentKey, project, multisample->name);
    log(tr("saving \"%1\"").arg(KVutil_toSlashPath(KVutil_fromRecordText(path.c_str()))));

    // The jobs work on copies: the recording buffer is the next take's, and
    // the records are the window's.
    auto take = std::make_shared<RecordedTake>();
    take->project = project;
    take->projectIndex = currentRecord->projectIndex;
    take->multisampleIndex = currentRecord->multisampleIndex;
    take->key = currentKey;
    take->keyWasLocked = keyWasLocked;
    take->records = std::make_unique<KVprj>(*project);
    const KVtake captured = KVtake_prepare(&recorder->recordBuffer);
    if (captured.data && captured.bytes > 0)
        take->samples.assign(captured.data, captured.data + captured.bytes);
    take->take = captured;
    take->take.data = take->samples.data();
    // No note-off time is measured while the user plays, so a semi-automatic
    // take's note ends where its sound does.
    const double release = model->isSemiAutomatic() ? 0.0 : releaseLength;
    const double held = isOfflineBounce() ? noteLength : heldSeconds;
    startTakeJob(take, false, [take, release, held](std::string* message) {
        KVmsl* layer = &take->records->multisamples[take->multisampleIndex];
        char error[KV_MSG_SIZE];
        if (!KVtake_write(take->records.get(), layer, take->key, take->take, error)) {
            *message = error;
            return KVjobOutcome::Failed;
        }
        take->written = true;
        KVmsl_key* key = &layer->keys[take->key];
        KVtake_analyse(key, layer->recordsettings, take->take, release, held);
        take->loopMode = key->loopMode;
        // A forward loop's search is a job of its own, behind its progress window.
        if (key->loopMode != KV_LOOP_FORWARD)
            KVtake_placeLoopOut(key, take->take);
        return KVjobOutcome::Done;
    });
}

void RecordDialog::searchLoopOut(const std::shared_ptr<RecordedTake>& take)
{
    take->analysed = take->keyRecord();
    log(tr("        searching for loop-Out, search dur. = %1 second(s)")
            .arg(QString::number(KVtake_loopSearchSeconds(take->analysed, take->take))));
    KVjob* job = startTakeJob(take, true, [take](std::string*) {
        KVtake_placeLoopOut(&take->keyRecord(), take->take);
        return KVprogress_isCancelled() ? KVjobOutcome::Cancelled : KVjobOutcome::Done;
    });
    if (job)
        ProgressDialog::showFor(job, this, tr("Loop Detection - This may take a bit..."));
}

KVjob* RecordDialog::startTakeJob(const std::shared_ptr<RecordedTake>& take, bool search,
                                  std::function<KVjobOutcome(std::string* message)> work)
{
    QPointer<RecordDialog> self(this);
    KestrelvaneModel* facade = model;
    // The take works on its own records; its result lands on the project
    // wherever that stands when the job ends, and not at all once it is closed.
    KVjob* job = model->startJobOnProject(
        model->projectId(take->projectIndex), take->multisampleIndex, KestrelvaneModel::JobResult::Nothing,
        [work = std::move(work)](KVprj*, std::string* message) { return work(message); },
        [self, facade, take, search](KVjobOutcome outcome, const QString& message, int projectIndex, const KVprj&) {
            if (projectIndex < 0) {
                if (self) {
                    self->takeJob = nullptr;
                    self->waiting.release();
                }
                return;
            }
            take->projectIndex = projectIndex;
            take->project = facade->project(projectIndex);
            takeJobEnded(self, facade, take, search, outcome, message);
        });
    if (!job) {
        stopPass(tr("Another operation is running. Recording stopped."));
        if (search)
            takeJobEnded(this, model, take, search, KVjobOutcome::Cancelled, QString());
        return nullptr;
    }
    takeJob = job;
    // The pass's own controls wait; closing the dialog stays, and stops the job.
    waiting.hold({ui->pushButton_startRecording, ui->widget_semiAutomatic});
    return job;
}

void RecordDialog::takeJobEnded(QPointer<RecordDialog> self, KestrelvaneModel* model,
                                const std::shared_ptr<RecordedTake>& take, bool search, KVjobOutcome outcome,
                                const QString& message)
{
    // The dialog may be gone (closed during the job): the take's result
    // still lands on its key.
    RecordDialog* dialog = self.data();
    const bool passGoesOn = dialog && dialog->isVisible();
    if (dialog) {
        dialog->takeJob = nullptr;
        dialog->waiting.release();
    }
    if (!take->written) {
        applyTake(model, *take);
        if (passGoesOn) {
            QMessageBox::critical(dialog, tr("Error"), message);
            dialog->reject(); // records no further key
        }
        model->refreshKeySamples();
        return;
    }
    KVmsl_key& key = take->keyRecord();
    if (!search && key.loopMode == KV_LOOP_FORWARD) {
        if (passGoesOn) {
            dialog->searchLoopOut(take);
            return;
        }
        take->analysed = key;
        take->loopNotSearched = true;
    }
    if (search && outcome != KVjobOutcome::Done)
        take->loopNotSearched = true;
    if (take->loopNotSearched) {
        // Without its search the loop has no end: left off, the markers as
        // the analysis placed them.
        key = take->analysed;
        key.loopMode = KV_LOOP_NONE;
        KVtake_placeLoopOut(&key, take->take);
    }
    applyTake(model, *take);
    if (dialog) {
        if (!search && take->loopMode == KV_LOOP_FORWARD_BACKWARD)
            dialog->log(tr("       setting loop-Out"));
        if (take->loopNotSearched)
            dialog->log(tr("        loop search cancelled: loop left off"));
    }
    if (!passGoesOn) {
        model->refreshKeySamples();
        return;
    }
    dialog->completeTake(*take);
}

void RecordDialog::completeTake(const RecordedTake& take)
{
    KVmsl* multisample = currentRecord->multisample;
    KVmsl_key* key = &multisample->keys[currentKey];
    if (!take.loopNotSearched && KVtake_loopLeftOff(*key, multisample->recordsettings))
        log(tr("        loop of %1 frames is shorter than the compare window of the loop search: loop left off")
                .arg(static_cast<qint64>(key->Loop_Out) - key->Loop_In));

    if (model->selectionLevel() != 2)
        model->setSelectionLevel(2);
    model->selectMultisample(model->currentMultisampleIndex(), false);
    model->selectKey(currentKey, true);
    lastRecordedKey = currentKey;

    if (!model->isSemiAutomatic()) {
        ++doneCount;
        nextKey();
        return;
    }
    RecordingCheckDialog check(model, this);
    if (check.exec() == QDialog::Accepted) {
        KVutil_toRecordText(check.keyName(), key->name, sizeof key->name);
        ++doneCount;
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
        KVaudio_stopRecording(); // the poll hands the take to the analysis
    } else {
        ui->label_semiAutoRecInfo->setText(tr("Next Key: %1").arg(currentKey));
        ui->label_recordedSize->setText(tr("0.0 MB"));
    }
}

void RecordDialog::onRecordingTimerTimeout()
{
    ui->label_semiAutoRecInfo->setText(
        tr("Recording: %1")
            .arg(QString::number(countdownClock.elapsed() / 1000.0 - countdownSeconds, 'f', 2)));
    // Read without the record mutex, which the input callback must find free.
    const KVtakeProgress take = KVaudio_takeProgress();
    const KVaudioparams& params = KVaudio_getRecorder()->recordBuffer.params;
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
    const int key = currentKey >= 0 ? currentKey : kOscillatorDefaultKey;
    KVaudio_playOscillator(key, static_cast<float>(ui->doubleSpinBox_volume->value()), oscillatorType());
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
