// The info-and-settings panel's editing slots: the loaded key sample's loop,
// curves, detection, flags and zone; the project's data path; the input
// channels and automatic velocity ranges of the multisample; the MIDI
// controller page.
#include "InfoSettingsWidget.h"
#include "ui_InfoSettingsWidget.h"

#include "KestrelvaneModel.h"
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

namespace {

// Stores an edited value of the records; a real change marks the project
// modified (showing a key sets the controls to the values they hold).
template <typename Field, typename Value>
void storeEdit(KestrelvaneModel* model, Field& field, Value value)
{
    if (field == static_cast<Field>(value))
        return;
    field = static_cast<Field>(value);
    model->markProjectModified(model->currentProjectIndex());
}

} // namespace

void InfoSettingsWidget::on_pushButton_enableLoop_toggled(bool checked)
{
    form->pushButton_enableLoop->setText(checked ? tr("Loop ON") : tr("Loop OFF"));
    if (checked) {
        model->setLoopMode(form->radioButton_loopTypeBF->isChecked() ? KV_LOOP_FORWARD_BACKWARD : KV_LOOP_FORWARD);
        if (KVaudio_isPlaying())
            model->playLoop();
        emit loopSettingChanged(true);
    } else {
        model->setLoopMode(KV_LOOP_NONE);
        if (KVaudio_isPlaying())
            model->playNote();
    }
    const KVmsl_key* key = loadedKey();
    const int mode = key ? key->loopMode : static_cast<int>(KV_LOOP_NONE);
    form->pushButton_findLoopOut->setEnabled(checked);
    form->radioButton_loopTypeXF->setEnabled(checked);
    form->radioButton_loopTypeBF->setEnabled(checked);
    form->comboBox_XFadeType->setEnabled(checked);
    form->comboBox_bfXFadeType->setEnabled(checked && mode == KV_LOOP_FORWARD_BACKWARD);
    form->pushButton_autogain->setEnabled(checked && mode == KV_LOOP_FORWARD);
}

void InfoSettingsWidget::setLoopType(bool checked, int mode)
{
    // The type is stored only while the loop is on.
    if (!checked || !form->pushButton_enableLoop->isChecked())
        return;
    model->setLoopMode(mode);
    form->comboBox_bfXFadeType->setEnabled(mode == KV_LOOP_FORWARD_BACKWARD);
    form->pushButton_autogain->setEnabled(mode == KV_LOOP_FORWARD);
    if (KVaudio_isPlaying())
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
    if (!job)
        return;
    ProgressDialog::showFor(job, window());
    form->pushButton_findLoopOut->setEnabled(false);
    connect(job, &KVjob::finished, this, [this] {
        const KVmsl_key* key = loadedKey();
        form->pushButton_findLoopOut->setEnabled(key && key->loopMode != KV_LOOP_NONE);
        if (KVaudio_isPlaying())
            model->playLoop();
    });
}

void InfoSettingsWidget::setCurve(const QString& text, bool backwardForward)
{
    KVmsl_key* key = loadedKey();
    const int curve = curveNames.indexOf(text);
    if (!key || curve < 0)
        return;
    (backwardForward ? key->bfXfadeCurve : key->xfadeCurve) = static_cast<uint8_t>(curve);
    if (KVaudio_isPlaying())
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
    KVmsl_key* key = loadedKey();
    if (!key)
        return;
    storeEdit(model, key->autogain, checked ? 1 : 0);
    if (KVaudio_isPlaying())
        model->playNote();
}

// ---------------------------------------------------------------------------
// Note and release

void InfoSettingsWidget::onJobRunningChanged(bool running)
{
    if (!running) {
        waitingButtons.release();
        return;
    }
    waitingButtons.hold({form->pushButton_findLoopOut, form->pushButton_autoNoteInOut, form->pushButton_autoNoteIn,
                         form->pushButton_autoNoteOut, form->pushButton_autoReleaseInOut,
                         form->pushButton_autoReleaseIn, form->pushButton_autoReleaseOut});
}

void InfoSettingsWidget::runDetection(KVjob* job)
{
    // A detection runs as a job behind the progress dialog, which shows only
    // when it takes a while; the key's markers change when it ends.
    if (job)
        ProgressDialog::showFor(job, window());
}

void InfoSettingsWidget::on_pushButton_autoNoteInOut_clicked()
{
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
    if (KVmsl_key* key = loadedKey())
        storeEdit(model, key->zeroCrossing, checked ? 1 : 0);
}

void InfoSettingsWidget::on_checkBox_clickPopReduction_toggled(bool checked)
{
    if (KVmsl_key* key = loadedKey())
        storeEdit(model, key->clickPop, checked ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Key range

void InfoSettingsWidget::on_groupBox_customKeyRangeLeft_toggled(bool checked)
{
    KVmsl_key* key = loadedKey();
    if (!key)
        return;
    storeEdit(model, key->extendDown, checked ? 0 : 1);
    updateKeyRange();
}

void InfoSettingsWidget::on_groupBox_customKeyRangeRight_toggled(bool checked)
{
    KVmsl_key* key = loadedKey();
    if (!key)
        return;
    storeEdit(model, key->extendUp, checked ? 0 : 1);
    updateKeyRange();
}

namespace {

// Key plus offset as a key number: the offsets reach past both ends of the
// keyboard, the record holds 0..127.
uint8_t offsetKey(uint32_t key, int offset)
{
    return static_cast<uint8_t>(std::clamp(static_cast<int>(key) + offset, 0, KV_KEYS - 1));
}

} // namespace

void InfoSettingsWidget::on_spinBox_keySampleRangeStart_valueChanged(int offset)
{
    KVmsl_key* key = loadedKey();
    if (!key)
        return;
    storeEdit(model, key->lowKey, offsetKey(model->currentSample()->key, offset));
    updateKeyRange();
}

void InfoSettingsWidget::on_spinBox_keySampleRangeEnd_valueChanged(int offset)
{
    KVmsl_key* key = loadedKey();
    if (!key)
        return;
    storeEdit(model, key->highKey, offsetKey(model->currentSample()->key, offset));
    updateKeyRange();
}

void InfoSettingsWidget::updateKeyRange()
{
    KVprj* project = model->currentProject();
    KVmsl* multisample = model->currentMultisample();
    if (!project || !multisample)
        return;
    KVmsl_assignKeyZones(project, multisample);
    if (const KVmsl_key* key = loadedKey())
        showKeyRange(*key, true);
}

// ---------------------------------------------------------------------------
// Data path

void InfoSettingsWidget::on_pushButton_dataPath_browse_clicked()
{
    KVprj* project = model->currentProject();
    if (!project)
        return;
    char formerName[KV_NAME_SIZE];
    char formerPath[KV_PATH_SIZE];
    KVutil_copyText(formerName, project->name);
    KVutil_copyText(formerPath, project->datapath);
    const bool formerExists = KVutil_isDirectory(formerPath);
    const QString formerFolder = formerExists ? KVutil_toSlashPath(KVutil_fromRecordText(formerPath)) : QString();

    const QString chosen = Prompt::existingFolder(nullptr, tr("Select Datapath"), formerFolder);
    if (chosen.isEmpty())
        return;
    // The record keeps the path with backslashes, as every record path.
    const QString stored = KVutil_toBackslashPath(chosen);
    if (stored.toUtf8().size() >= KV_PATH_SIZE) {
        Prompt::warning(this, tr("Warning"), tr("Filepath is too long!"));
        return;
    }
    KVutil_toRecordText(stored, project->datapath, sizeof project->datapath);
    form->lineEdit_dataPath->setText(KVutil_toSlashPath(stored));

    if (formerExists && KVprj_keySamplesFoundIn(project, formerPath)
        && Prompt::question(this, tr("Move Confirmation"),
                            tr("Move keysamples to the new location? Existing files will be overwritten!"),
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton)
               == QMessageBox::Yes) {
        // All or nothing: when one file cannot follow, every file is back
        // where it was, and so is the path.
        char message[KV_MSG_SIZE];
        if (!KVprj_relocateKeySamples(project, formerName, formerPath, false, false, message, sizeof message)) {
            KVutil_copyText(project->datapath, formerPath);
            form->lineEdit_dataPath->setText(KVutil_toSlashPath(KVutil_fromRecordText(formerPath)));
            // The engine names files as records hold them; the user reads "/".
            Prompt::critical(this, tr("Error"), KVutil_toSlashPath(KVutil_fromRecordText(message)));
        }
    }
    // The project file must learn the new path, or it finds no samples next time.
    if (std::strcmp(project->datapath, formerPath) != 0)
        model->markProjectModified(model->currentProjectIndex());
    KVkey_refreshSampleFlags(false);
    model->refreshKeySamples();
}

// ---------------------------------------------------------------------------
// Multisample: input channels and automatic velocity ranges

void InfoSettingsWidget::setAudioInChannel(int index, bool right)
{
    KVmsl* ms = model->currentMultisample();
    const int device = form->comboBox_string_msl_AudioInDevice->currentIndex();
    const int entries = ms ? std::min<int>(ms->AudioInChannelCount, KV_MAX_AUDIO_IN_DEVICES) : 0;
    if (device < 0 || device >= entries)
        return;
    if (right) {
        storeEdit(model, ms->AudioInChannelR[device], index);
        model->setAudioInChannelRight(form->comboBox_int_msl_AudioInChannelR->currentText().toStdString());
    } else {
        storeEdit(model, ms->AudioInChannelL[device], index);
        model->setAudioInChannelLeft(form->comboBox_int_msl_AudioInChannelL->currentText().toStdString());
    }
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
    KVprj* project = model->currentProject();
    KVmsl* multisample = model->currentMultisample();
    if (!project || !multisample)
        return;
    KVprj_autoMappingRanges(project, model->currentMultisampleIndex(), all, form->spinBox_exportOverlap->value());
    model->markProjectModified(model->currentProjectIndex());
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
    model->setMidiController(controller, enabled, value);
    if (MidiControllerWidget* row = controllerRow(controller))
        updateControllerRowVisibility(row);
}

void InfoSettingsWidget::on_pushButton_autoSendReset_toggled(bool checked)
{
    if (KVmsl* ms = model->currentMultisample())
        storeEdit(model, ms->AutoSendReset, checked ? 1 : 0);
}

void InfoSettingsWidget::on_pushButton_sendReset_clicked()
{
    model->sendControllerReset();
}

void InfoSettingsWidget::on_pushButton_showOnlyActive_toggled(bool)
{
    for (MidiControllerWidget* row : controllerPairRows)
        updateControllerRowVisibility(row);
    for (MidiControllerWidget* row : controllerSingleRows)
        updateControllerRowVisibility(row);
}

void InfoSettingsWidget::on_pushButton_clearAll_clicked()
{
    // The rows clear the controllers through their own signals.
    initControllerRows();
    for (MidiControllerWidget* row : controllerPairRows)
        row->clearValues();
    for (MidiControllerWidget* row : controllerSingleRows)
        row->clearValues();
}
