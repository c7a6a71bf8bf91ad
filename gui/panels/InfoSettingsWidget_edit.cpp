// The info-and-settings panel's editing slots: the loaded key sample's loop,
// curves, detection, flags and zone; the project's data path; the input
// channels and automatic velocity ranges of the multisample; the MIDI
// controller page.
#include "InfoSettingsWidget.h"
#include "ui_InfoSettingsWidget.h"

#include "KestrelvaneModel.h"
#include "KestrelvaneModelValues.h"
#include "MidiControllerWidget.h"
#include "ProgressDialog.h"
#include "kv_job.h"
#include "Prompt.h"
#include "kv_audio.h"
#include "kv_estimate.h"
#include "kv_filesystem.h"
#include "kv_keyfiles.h"
#include "kv_keysample.h"

#include <algorithm>
#include <cstring>

// ---------------------------------------------------------------------------
// Loop

void InfoSettingsWidget::on_pushButton_enableLoop_toggled(bool checked)
{
    // When the loop goes on, its type comes from whichever radio button is checked, and the mode
    // is stored before playLoop() so that a running playback restarts with it. Switching off
    // stores KV_LOOP_NONE and lets a running playback go on as the plain note.
    form->pushButton_enableLoop->setText(checked ? tr("Loop ON") : tr("Loop OFF"));
    if (checked) {
        model->setLoopMode(form->radioButton_loopTypeBF->isChecked() ? KV_LOOP_FORWARD_BACKWARD : KV_LOOP_FORWARD);
        if (model->isPlaying())
            model->playLoop();
        // Emitted after the mode is stored, so a receiver that reads the key's record finds the
        // loop already on.
        emit loopSettingChanged(true);
    } else {
        model->setLoopMode(KV_LOOP_NONE);
        if (model->isPlaying())
            model->playNote();
    }
    // The mode is read back from the record instead of from the radio buttons. Without a loaded
    // key it counts as KV_LOOP_NONE, which keeps both mode-specific controls below disabled even
    // when the button is checked.
    const KVmsl_key* key = loadedKey();
    const int mode = key ? key->loopMode : static_cast<int>(KV_LOOP_NONE);
    form->pushButton_findLoopOut->setEnabled(checked);
    form->radioButton_loopTypeXF->setEnabled(checked);
    form->radioButton_loopTypeBF->setEnabled(checked);
    form->comboBox_XFadeType->setEnabled(checked);
    // The second curve belongs to forward-backward loops and autogain to forward loops, so at most
    // one of the two is enabled. setLoopType() keeps the same rule when the type changes later.
    form->comboBox_bfXFadeType->setEnabled(checked && mode == KV_LOOP_FORWARD_BACKWARD);
    form->pushButton_autogain->setEnabled(checked && mode == KV_LOOP_FORWARD);
}

// Both slots run when the choice moves from one radio button to the other. Going from XF to BF,
// the XF slot arrives with false and returns here, and the BF slot arrives with true and stores
// the mode, so one click stores one mode.
void InfoSettingsWidget::setLoopType(bool checked, int mode)
{
    // The type is stored only while the loop is on.
    if (!checked || !form->pushButton_enableLoop->isChecked())
        return;
    model->setLoopMode(mode);
    form->comboBox_bfXFadeType->setEnabled(mode == KV_LOOP_FORWARD_BACKWARD);
    form->pushButton_autogain->setEnabled(mode == KV_LOOP_FORWARD);
    // A running playback is started again so that the new type is heard at once; a stopped one
    // stays stopped.
    if (model->isPlaying())
        model->playLoop();
}

void InfoSettingsWidget::on_radioButton_loopTypeXF_toggled(bool checked)
{
    setLoopType(checked, KV_LOOP_FORWARD);
}

void InfoSettingsWidget::on_radioButton_loopTypeBF_toggled(bool checked)
{
    setLoopType(checked, KV_LOOP_FORWARD_BACKWARD);
}

void InfoSettingsWidget::on_pushButton_findLoopOut_clicked()
{
    // The search runs as a job behind the dialog, which shows after a moment
    // and offers Cancel; a cancelled search leaves the key as it was.
    KVjob* job = model->findLoopOut();
    // A null job means that no search was started, so the button and the playback stay as they
    // are.
    if (!job)
        return;
    ProgressDialog::showFor(job, window());
    form->pushButton_findLoopOut->setEnabled(false);
    // The panel is the connection's context object, so Qt drops the connection if the panel is
    // destroyed before the job ends.
    connect(job, &KVjob::finished, this, [this] {
        // The record is fetched anew when the job ends, because another key may be loaded by then,
        // or none. The button comes back only for a key whose loop is on, the same rule as in
        // on_pushButton_enableLoop_toggled().
        const KVmsl_key* key = loadedKey();
        form->pushButton_findLoopOut->setEnabled(key && key->loopMode != KV_LOOP_NONE);
        if (model->isPlaying())
            model->playLoop();
    });
}

// Shared by both curve boxes. The boxes are sorted by name, so a row number there is not the
// curve's number; the text is looked up in curveNames instead. A name at curveNames[2] is stored
// as 2 even if the box lists it first. An unknown or empty text gives -1 and stores nothing.
void InfoSettingsWidget::setCurve(const QString& text, bool backwardForward)
{
    const int curve = curveNames.indexOf(text);
    if (curve < 0
        || !model->setKeyField(backwardForward ? KVkeyField::BfXfadeCurve : KVkeyField::XfadeCurve, curve))
        return;
    // Reached only when the model took the value, so a refused one does not restart the playback.
    if (model->isPlaying())
        model->playLoop();
}

void InfoSettingsWidget::on_comboBox_XFadeType_currentTextChanged(const QString& text)
{
    setCurve(text, false);
}

void InfoSettingsWidget::on_comboBox_bfXFadeType_currentTextChanged(const QString& text)
{
    setCurve(text, true);
}

void InfoSettingsWidget::on_pushButton_autogain_toggled(bool checked)
{
    if (!model->setKeyField(KVkeyField::Autogain, checked))
        return;
    if (model->isPlaying())
        model->playNote();
}

// ---------------------------------------------------------------------------
// Note and release

void InfoSettingsWidget::onJobRunningChanged(bool running)
{
    // Done at the start and at the end of a job alike, since the lock depends on whether the
    // current project is busy and not on the running flag.
    showDataPathLock();
    if (!running) {
        waitingButtons.release();
        return;
    }
    // Qt has no conversion from a list of button pointers to a list of widget pointers, so the
    // buttons are copied one by one.
    QList<QWidget*> held;
    for (QAbstractButton* button : keyJobButtons())
        held << button;
    waitingButtons.hold(held);
}

// The one list of buttons that start a job on the loaded key. A new button of that kind must be
// added here, or it stays clickable while a job runs.
QList<QAbstractButton*> InfoSettingsWidget::keyJobButtons() const
{
    return {form->pushButton_findLoopOut,       form->pushButton_autoNoteInOut, form->pushButton_autoNoteIn,
            form->pushButton_autoNoteOut,       form->pushButton_autoReleaseInOut,
            form->pushButton_autoReleaseIn,     form->pushButton_autoReleaseOut};
}

// Takes the result of a start call directly; null, when no job was started, shows no dialog.
void InfoSettingsWidget::runDetection(KVjob* job)
{
    // A detection runs as a job behind the progress dialog, which shows only
    // when it takes a while; the key's markers change when it ends.
    if (job)
        ProgressDialog::showFor(job, window());
}

void InfoSettingsWidget::on_pushButton_autoNoteInOut_clicked()
{
    // The first flag asks for the in marker, the second for the out marker. The release detections
    // below use the same order.
    runDetection(model->startNoteDetection(true, true));
}

void InfoSettingsWidget::on_pushButton_autoNoteIn_clicked()
{
    runDetection(model->startNoteDetection(true, false));
}

void InfoSettingsWidget::on_pushButton_autoNoteOut_clicked()
{
    runDetection(model->startNoteDetection(false, true));
}

void InfoSettingsWidget::on_pushButton_enableRelease_toggled(bool checked)
{
    form->pushButton_enableRelease->setText(checked ? tr("Release ON") : tr("Release OFF"));
    model->setReleaseEnabled(checked);
}

void InfoSettingsWidget::on_pushButton_autoReleaseInOut_clicked()
{
    runDetection(model->startReleaseDetection(true, true));
}

void InfoSettingsWidget::on_pushButton_autoReleaseIn_clicked()
{
    runDetection(model->startReleaseDetection(true, false));
}

void InfoSettingsWidget::on_pushButton_autoReleaseOut_clicked()
{
    runDetection(model->startReleaseDetection(false, true));
}

void InfoSettingsWidget::on_checkBox_zeroCrossing_toggled(bool checked)
{
    model->setKeyField(KVkeyField::ZeroCrossing, checked);
}

void InfoSettingsWidget::on_checkBox_clickPopReduction_toggled(bool checked)
{
    model->setKeyField(KVkeyField::ClickPop, checked);
}

// ---------------------------------------------------------------------------
// Key range

void InfoSettingsWidget::on_groupBox_customKeyRangeLeft_toggled(bool checked)
{
    // The box and the record say opposite things: a checked box means a custom limit, so the key
    // must not extend by itself. Checking it stores ExtendDown as false, unchecking it as true.
    // The right box does the same with ExtendUp.
    if (model->setKeyField(KVkeyField::ExtendDown, !checked))
        showLoadedKeyRange();
}

void InfoSettingsWidget::on_groupBox_customKeyRangeRight_toggled(bool checked)
{
    if (model->setKeyField(KVkeyField::ExtendUp, !checked))
        showLoadedKeyRange();
}

namespace {

// Key plus offset as a key number: the offsets reach past both ends of the
// keyboard, the record holds 0..127.
uint8_t offsetKey(uint32_t key, int offset)
{
    // The key is unsigned, so it becomes an int before the sum; otherwise 10 plus -20 would wrap
    // to a huge number and clamp to the top key. Clamping comes before the narrowing to eight
    // bits. Key 60 with offset -70 gives 0, key 120 with offset 20 gives 127.
    return static_cast<uint8_t>(std::clamp(static_cast<int>(key) + offset, 0, KV_KEYS - 1));
}

} // namespace

void InfoSettingsWidget::on_spinBox_keySampleRangeStart_valueChanged(int offset)
{
    // loadedKey() is tested first, so currentSample() is read only while a key is loaded. The box
    // holds a distance from that key and the record an absolute key: key 60 with offset -5 stores
    // 55.
    if (loadedKey() && model->setKeyField(KVkeyField::LowKey, offsetKey(model->currentSample()->key, offset)))
        showLoadedKeyRange();
}

void InfoSettingsWidget::on_spinBox_keySampleRangeEnd_valueChanged(int offset)
{
    if (loadedKey() && model->setKeyField(KVkeyField::HighKey, offsetKey(model->currentSample()->key, offset)))
        showLoadedKeyRange();
}

void InfoSettingsWidget::showLoadedKeyRange()
{
    // Signals are blocked because this runs from the slots of the very controls it sets; otherwise
    // writing the stored bounds back would call those slots again.
    if (const KVmsl_key* key = loadedKey())
        showKeyRange(*key, true);
}

// ---------------------------------------------------------------------------
// Data path

void InfoSettingsWidget::showDataPathLock()
{
    // A job's files go to the data path it started with.
    form->pushButton_dataPath_browse->setEnabled(!model->isProjectBusy(model->currentProjectIndex()));
}

void InfoSettingsWidget::on_pushButton_dataPath_browse_clicked()
{
    // The project is tested before the busy check, and both come before the folder dialog, so the
    // user is not asked for a folder that could not be used.
    const KVprj* project = model->currentProject();
    if (!project || ProgressDialog::refusedWhileBusy(this, *model, model->currentProjectIndex()))
        return;
    // The old path is copied out of the record before anything can change it. It is needed later
    // as the folder to move from and as the text to put back after a failure.
    char formerPath[KV_PATH_SIZE];
    KVutil_copyText(formerPath, project->datapath);
    const bool formerExists = KVutil_isDirectory(formerPath);
    const QString formerFolder = formerExists ? KVutil_toSlashPath(KVutil_fromRecordText(formerPath)) : QString();

    const QString chosen = Prompt::existingFolder(nullptr, tr("Select Datapath"), formerFolder);
    if (chosen.isEmpty())
        return;
    // The record keeps the path with backslashes, as every record path.
    const QString stored = KVutil_toBackslashPath(chosen);
    // The limit counts UTF-8 bytes, not characters, so a letter such as "ü" takes two. The
    // comparison includes equality because the record also needs room for the terminating zero:
    // KV_PATH_SIZE - 1 bytes is the longest path accepted.
    if (stored.toUtf8().size() >= KV_PATH_SIZE) {
        Prompt::warning(this, tr("Warning"), tr("Filepath is too long!"));
        return;
    }
    form->lineEdit_dataPath->setText(KVutil_toSlashPath(stored));

    // The conditions are tested in order, so the question appears only if the old folder exists
    // and key samples of the project were found in it. Answering No still changes the path, but
    // leaves the files where they are.
    const bool move = formerExists && ModelValues::keySamplesFoundIn(project, formerPath)
                      && Prompt::question(this, tr("Move Confirmation"),
                                          tr("Move keysamples to the new location? Existing files will be overwritten!"),
                                          QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton)
                             == QMessageBox::Yes;
    // All or nothing: when one file cannot follow, every file is back where
    // it was, and so is the path.
    const KVresult moved = model->setProjectDataPath(model->currentProjectIndex(), stored.toUtf8().toStdString(), move);
    if (moved.failed) {
        // The field already shows the new path at this point, so the old one is written back to
        // match the record.
        form->lineEdit_dataPath->setText(KVutil_toSlashPath(KVutil_fromRecordText(formerPath)));
        // The engine names files as records hold them; the user reads "/".
        Prompt::critical(this, tr("Error"), KVutil_toSlashPath(QString::fromStdString(moved.message)));
    }
}

// ---------------------------------------------------------------------------
// Multisample: input channels and automatic velocity ranges

void InfoSettingsWidget::setAudioInChannel(int index, bool right)
{
    // The model gets the channel both as list index and as text, together with the selected
    // device's index, so the device list must show the right device before a channel is chosen.
    const QComboBox* channel = right ? form->comboBox_int_msl_AudioInChannelR : form->comboBox_int_msl_AudioInChannelL;
    model->chooseAudioInChannel(form->comboBox_string_msl_AudioInDevice->currentIndex(), right, index,
                                channel->currentText().toStdString());
}

void InfoSettingsWidget::on_comboBox_int_msl_AudioInChannelL_currentIndexChanged(int index)
{
    setAudioInChannel(index, false);
}

void InfoSettingsWidget::on_comboBox_int_msl_AudioInChannelR_currentIndexChanged(int index)
{
    setAudioInChannel(index, true);
}

void InfoSettingsWidget::autoMappingRanges(bool all)
{
    const KVmsl* multisample = model->currentMultisample();
    if (!model->currentProject() || !multisample)
        return;
    model->setAutoMappingRanges(all, form->spinBox_exportOverlap->value());
    // The page is filled from the record again, so that it shows what the call left there.
    showMultisampleSettings(multisample);
}

void InfoSettingsWidget::on_pushButton_exportAutoRangeAll_clicked()
{
    autoMappingRanges(true);
}

void InfoSettingsWidget::on_pushButton_exportAutoRangeSelected_clicked()
{
    autoMappingRanges(false);
}

void InfoSettingsWidget::on_spinBox_exportOverlap_valueChanged(int)
{
    // Read when "Selected" or "All" is clicked.
}

// ---------------------------------------------------------------------------
// MIDI controller page

void InfoSettingsWidget::onControllerChanged(int controller, bool enabled, int value)
{
    // The model gets every controller number, but those above 120 have no row, so there is no
    // visibility to update for them.
    model->setMidiController(controller, enabled, value);
    if (MidiControllerWidget* row = controllerRow(controller))
        updateControllerRowVisibility(row);
}

void InfoSettingsWidget::on_pushButton_autoSendReset_toggled(bool checked)
{
    model->setAutoSendReset(checked);
}

void InfoSettingsWidget::on_pushButton_sendReset_clicked()
{
    model->sendControllerReset();
}

void InfoSettingsWidget::on_pushButton_showOnlyActive_toggled(bool)
{
    // Goes over the rows that exist and builds none. Before their first use both lists are empty
    // and the toggle changes no row.
    for (MidiControllerWidget* row : controllerPairRows)
        updateControllerRowVisibility(row);
    for (MidiControllerWidget* row : controllerSingleRows)
        updateControllerRowVisibility(row);
}

// The rows are built first because the lists are empty until first use; without that, clearing
// would pass over every controller whose row had not been made yet.
void InfoSettingsWidget::on_pushButton_clearAll_clicked()
{
    // The rows clear the controllers through their own signals.
    initControllerRows();
    for (MidiControllerWidget* row : controllerPairRows)
        row->clearValues();
    for (MidiControllerWidget* row : controllerSingleRows)
        row->clearValues();
}
