// The recording dialog: the options, the log, the controls and boxes of the
// recording session, and the tuning oscillator.
#include "RecordDialog.h"

#include "ui_RecordDialog.h"

#include "AudioStreams.h"
#include "KestrelvaneModel.h"
#include "ProgressDialog.h"
#include "Prompt.h"
#include "RecordingCheckDialog.h"
#include "WindowStateFile.h"
#include "kv_filesystem.h"
#include "kv_prefs.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QSettings>

namespace {

// Names under which the four check boxes are stored; loadSettings and saveSettings must use the
// same ones, or a choice is lost between runs.
const char* const kOnlyEmptyKey = "RecordDialog/RecordOnlyEmptyKeys";
const char* const kKeepLockedKey = "RecordDialog/KeepLockedKeys";
const char* const kCloseAfterKey = "RecordDialog/CloseDialogAfterRecording";
const char* const kVerboseKey = "RecordDialog/EnableVerboseMode";

} // namespace

// The cast to KVrecordingView has to happen here, because the base is private and make_unique
// could not convert the pointer itself. The session is created before setupUi, so no widget exists
// yet while its constructor runs.
RecordDialog::RecordDialog(KestrelvaneModel* model, const QString& title, int32_t scope, QWidget* parent)
    : QDialog(parent), ui(new Ui::RecordDialog), model(model), title(title),
      session(std::make_unique<KVrecordingSession>(model, static_cast<KVrecordingView*>(this), scope, title))
{
    ui->setupUi(this);

    ui->doubleSpinBox_volume->setValue(g_prefs.oscillatorVolume);
    // The countdown controls appear only in semi-automatic mode. They start disabled and stay so
    // until showControls enables them.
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
    loadSettings();
}

// The order matters: the options are read while the widgets still exist, a sounding oscillator is
// stopped, and the session goes before the widgets, since it holds this dialog as its view.
RecordDialog::~RecordDialog()
{
    saveSettings();
    if (ui->pushButton_toggleOscillator->isChecked())
        model->stopPlayback();
    // The session silences the instrument as it goes.
    session.reset();
}

// ---------------------------------------------------------------------------
// Options

void RecordDialog::loadSettings()
{
    // Each option counts as switched on when the file holds no value for it.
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

// Reads the widgets on each call and keeps no copy, so the session gets whatever is set at the
// moment it asks. The countdown and the maximum length are not among the values saveSettings
// stores.
KVrecordingOptions RecordDialog::options() const
{
    KVrecordingOptions options;
    options.onlyEmpty = ui->checkBox_recordOnlyEmptyKeySamples->isChecked();
    options.keepLocked = ui->checkBox_keepLockedKeySamples->isChecked();
    options.closeAfter = ui->checkBox_closeDialogAfterRecording->isChecked();
    options.verbose = ui->checkBox_verboseMode->isChecked();
    options.countdownSeconds = ui->doubleSpinBox_countdown->value();
    options.maxSeconds = ui->doubleSpinBox_maxRecLength->value();
    return options;
}

// ---------------------------------------------------------------------------
// What the session shows

void RecordDialog::log(const QString& text)
{
    // appendPlainText already starts a new paragraph, so the extra line break leaves a blank line
    // between entries.
    ui->plainTextEdit_messages->appendPlainText(text + "\n");
}

// Applies a complete set of control states, so the session can call it after any change without
// regard to what was shown before.
void RecordDialog::showControls(const KVrecordingControls& controls)
{
    ui->progressBar->setValue(controls.progress);
    // A negative total leaves the window title alone. With the title "Record", 12 keys and 3 done
    // it becomes "Record - 12 keys (3 done)".
    if (controls.totalKeys >= 0)
        setWindowTitle(tr("%1 - %2 keys (%3 done)").arg(title).arg(controls.totalKeys).arg(controls.doneKeys));
    if (!controls.keyInfo.isEmpty()) // "Press 'Start'" until the first key
        ui->label_semiAutoRecInfo->setText(controls.keyInfo);
    ui->label_recordedSize->setText(controls.recordedSize.isEmpty() ? tr("0.0 MB") : controls.recordedSize);
    // One button both starts and stops; its text follows the session's state, not the click.
    ui->pushButton_startCountdown->setText(controls.countdownRunning ? tr("Stop Recording") : tr("Start Countdown"));
    // The pass's own controls wait while a take's job runs; closing stays.
    ui->pushButton_startRecording->setEnabled(controls.startEnabled && !controls.jobRunning);
    ui->widget_semiAutomatic->setEnabled(controls.semiEnabled && !controls.jobRunning);
}

void RecordDialog::countdownStarted()
{
    // Unchecking the button runs its toggled slot, which stops the playback. If the oscillator is
    // already off, no signal is sent and playback is left alone.
    ui->pushButton_toggleOscillator->setChecked(false);
}

void RecordDialog::showError(const QString& message)
{
    QMessageBox::critical(this, tr("Error"), message);
}

void RecordDialog::showInformation(const QString& message)
{
    QMessageBox::information(this, tr("Info"), message);
}

void RecordDialog::showNoSignal(const QString& message)
{
    QMessageBox::warning(this, tr("No Signal"), message);
}

bool RecordDialog::askToStop(const QString& question)
{
    // Anything but an explicit No means stop.
    return QMessageBox::question(this, tr("No Signal"), question, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::Yes)
        != QMessageBox::No;
}

// Returns false when the take is discarded, and then leaves keyName untouched. The call blocks in
// the check dialog until the user decides.
bool RecordDialog::keepTake(std::string* keyName)
{
    RecordingCheckDialog check(model, this);
    if (check.exec() != QDialog::Accepted)
        return false;
    // Cut to the record's field at a character boundary.
    char name[KV_NAME_SIZE];
    // The name can still be read after exec, because the dialog object lives until this function
    // returns.
    KVutil_toRecordText(check.keyName(), name, sizeof name);
    *keyName = name;
    return true;
}

void RecordDialog::loopSearchStarted(KVjob* job)
{
    ProgressDialog::showFor(job, this, tr("Loop Detection - This may take a bit..."));
}

KVrecordingView::LoopAnswer RecordDialog::askToWaitForLoopSearch(const QString& question)
{
    // A quit without questions asks nothing.
    if (Prompt::nobodyAnswers())
        return LoopAnswer::Unanswered;
    // The standard Yes and No buttons are kept under new texts, so the code below still identifies
    // them by role: Yes keeps the take without a loop, No waits.
    QMessageBox box(QMessageBox::Question, tr("Loop Search"), question, QMessageBox::Yes | QMessageBox::No, this);
    box.button(QMessageBox::Yes)->setText(tr("Keep without Loop"));
    box.button(QMessageBox::No)->setText(tr("Wait for the Search"));
    // Waiting loses nothing: it is what Return and Escape choose.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    box.exec();
    // Ended with no button (a quit without questions closed it): unanswered.
    if (!box.clickedButton() || Prompt::nobodyAnswers())
        return LoopAnswer::Unanswered;
    // Compares the buttons themselves, as both carry custom texts. At this point one of them was
    // certainly chosen.
    return box.clickedButton() == box.button(QMessageBox::Yes) ? LoopAnswer::KeepWithoutLoop : LoopAnswer::Wait;
}

void RecordDialog::noteSent(int status, int key, int velocity, int frame)
{
    // The view is a private base, so other objects learn of the note through this signal.
    emit takeNoteSent(status, key, velocity, frame);
}

void RecordDialog::closeView(bool accepted)
{
    // Both calls end in done, which asks the session again. This time it has to agree to the
    // close, or the dialog stays open.
    if (accepted)
        accept();
    else
        reject();
}

// ---------------------------------------------------------------------------
// Buttons

void RecordDialog::on_pushButton_startRecording_clicked()
{
    session->start();
}

void RecordDialog::on_pushButton_close_clicked()
{
    // Closing with this button counts as accepted, whereas Escape rejects; either way done decides
    // whether the dialog may go.
    accept();
}

void RecordDialog::on_pushButton_startCountdown_clicked()
{
    session->toggleCountdown();
}

// Every way of accepting or rejecting the dialog passes through here. Returning early keeps it
// open and usable; the session later calls closeView, which leads back here.
void RecordDialog::done(int result)
{
    // No worker outlives the pass: the session cancels its job and has the
    // dialog closed once the job's end has been put on the key.
    if (!session->close(result == QDialog::Accepted))
        return;
    QDialog::done(result);
}

// ---------------------------------------------------------------------------
// Tuning oscillator

int RecordDialog::oscillatorType() const
{
    // The last return covers the case that no type is selected, and gives a sine as well.
    if (ui->radioButton_oscTypeSine->isChecked())
        return KV_OSC_SINE;
    if (ui->radioButton_oscTypeRect->isChecked())
        return KV_OSC_RECTANGLE;
    if (ui->radioButton_oscTypeSaw->isChecked())
        return KV_OSC_SAW;
    return KV_OSC_SINE;
}

// Takes the key from the session and the volume and waveform from the widgets. The slots below
// call it again after each change, so a running tone picks up the new values.
void RecordDialog::playOscillator()
{
    AudioStreams::playOscillator(session->oscillatorKey(), static_cast<float>(ui->doubleSpinBox_volume->value()),
                                 oscillatorType());
}

// Reached by a click and also when countdownStarted unchecks the button.
void RecordDialog::on_pushButton_toggleOscillator_toggled(bool on)
{
    if (on)
        playOscillator();
    else
        model->stopPlayback();
}

void RecordDialog::on_doubleSpinBox_volume_valueChanged(double)
{
    // While the oscillator is off a change only stays in the spin box, where the next start reads
    // it. The constructor's setValue can also arrive here.
    if (ui->pushButton_toggleOscillator->isChecked())
        playOscillator();
}

void RecordDialog::on_radioButton_oscTypeSine_toggled(bool selected)
{
    // A change of waveform toggles two buttons; only the one switched on restarts the tone, and
    // only if it is already sounding.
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
