/*
 * Turns the dialog's choices into one job that copies audio files onto keys, then reports how it
 * ended. The buttons, the file chooser and the public import calls all lead to startImport(),
 * which reads the form, refuses what does not fit and hands the model a worker. That worker
 * touches only a copy of the project and an outcome object shared with the end handler. The
 * handler can run after the dialog is gone, so it reaches the dialog through a guarded pointer.
 * setFiles() has to come before importFiles(), which imports the list stored there.
 */
#include "ImportAudioFilesDialog.h"

#include "ui_ImportAudioFilesDialog.h"

#include "KestrelvaneModel.h"
#include "KestrelvaneModelValues.h"
#include "ProgressDialog.h"
#include "Prompt.h"
#include "kv_dsp.h"
#include "kv_keyfiles.h"
#include "kv_import.h"
#include "kv_job.h"
#include "kv_keysample.h"
#include "kv_records.h"
#include "kv_util.h"
#include "kv_wav.h"

#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// The argument is taken by value because replace() changes the string in place: a\b.wav becomes
// a/b.wav and the caller's path stays as it was.
QString localPath(QString path)
{
    return path.replace('\\', '/');
}

QString noteText(int key)
{
    return QString::fromStdString(ModelValues::noteName(key));
}

} // namespace

ImportAudioFilesDialog::ImportAudioFilesDialog(KestrelvaneModel* model, QWidget* parent)
    : QDialog(parent), ui(new Ui::ImportAudioFilesDialog), model(model)
{
    ui->setupUi(this);
    // No files are stored yet, so the label names the low end of the current multisample's key
    // range.
    updateStartLabel();
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
}

ImportAudioFilesDialog::~ImportAudioFilesDialog()
{
    delete ui;
}

void ImportAudioFilesDialog::updateStartLabel()
{
    const KVmsl* multisample = model->currentMultisample();
    if (!multisample)
        return;
    // startImport() picks its first key by the same rule, so the label names the key that will be
    // used. One file set for key 60 reads "Copy to key 60"; three files read "Copy starting at key
    // 60".
    const int key = files.isEmpty() ? multisample->KBrangeIn : startKey;
    ui->radioButton_copyStartingAtFirst->setText(
        files.size() == 1 ? tr("Copy to key %1 (%2)").arg(key).arg(noteText(key))
                          : tr("Copy starting at key %1 (%2) in\nno special order").arg(key).arg(noteText(key)));
}

void ImportAudioFilesDialog::setFiles(int key, const QStringList& list, bool importNow)
{
    startKey = key;
    files = list;
    updateStartLabel();
    // An empty list or several files wait for the Import button; importNow acts on a single file
    // only.
    if (files.size() != 1)
        return;
    // The probe sets the radio buttons that startImport() reads, so it has to come before
    // importFiles().
    probeSingleFile(files.first(), importNow);
    if (importNow)
        importFiles();
}

void ImportAudioFilesDialog::probeSingleFile(const QString& file, bool importNow)
{
    const QString lower = file.toLower();
    const bool isAiff = lower.endsWith(".aiff") || lower.endsWith(".aif");
    const bool isWav = lower.endsWith(".wav");
    KVimportProbe probe;
    // With importNow, or with another file ending, the file is not read here and the
    // default-constructed probe decides the branch below.
    if (!importNow && (isAiff || isWav))
        probe = KVimportProbe::of(localPath(file), isAiff);
    // A negative root key means none is known: the file then goes to the start key, and its loop
    // is not offered either.
    if (probe.rootKey < 0) {
        ui->radioButton_copyStartingAtFirst->setChecked(true);
        ui->radioButton_copyToFilesRootKey->setEnabled(false);
        ui->radioButton_noLoop->setChecked(true);
        ui->radioButton_useFilesLoop->setEnabled(false);
    } else {
        ui->radioButton_copyToFilesRootKey->setText(
            tr("Copy to files's root key %1 (%2)").arg(probe.rootKey).arg(noteText(probe.rootKey)));
        ui->radioButton_copyToFilesRootKey->setChecked(true);
        if (probe.loopUsable()) {
            ui->radioButton_useFilesLoop->setChecked(true);
        } else {
            ui->radioButton_noLoop->setChecked(true);
            ui->radioButton_useFilesLoop->setEnabled(false);
        }
    }
    // startImport() reads the buttons whether they are visible or not, so the overwrite choice is
    // set explicitly before the group is hidden.
    ui->radioButton_overwriteKeysamples->setChecked(true);
    ui->radioButton_copyToFilenamesRootKey->hide();
    ui->radioButton_copyToFilenamesRootKeyIf->hide();
    ui->groupBox_overwrite->hide();
}

void ImportAudioFilesDialog::on_pushButton_import_clicked()
{
    // Without stored files the button opens the chooser, and the dialog closes if nothing was
    // chosen or no job started. With stored files a refused start leaves the dialog open for
    // another choice.
    if (files.isEmpty()) {
        if (!chooseAndImport())
            reject();
        return;
    }
    startImport(KVimport_batchesOf(files), true);
}

void ImportAudioFilesDialog::on_pushButton_cancel_clicked()
{
    reject();
}

// accept() and reject() both arrive here. While a job runs, closeLater() keeps the result code,
// and the end handler in startImport() closes the dialog with it.
void ImportAudioFilesDialog::done(int result)
{
    // The file in hand is given up at its next piece, its key as it was;
    // the dialog stays until the job has ended.
    if (!closing.closeLater(result)) {
        QDialog::done(result);
        return;
    }
    // Its own boxes would have told its end; now the status bar does.
    if (KVjob* job = closing.job())
        job->setQuiet(false);
}

bool ImportAudioFilesDialog::chooseAndImport()
{
    const QStringList chosen = Prompt::openFileNames(this, tr("Import Files"), QString(),
                                                     tr("Wav Files (*.wav)") + ";;" + tr("Aiff Files (*.aiff *.aif)"));
    // The multisample is checked after the chooser returns, because startKey is read from it next.
    if (chosen.isEmpty() || !model->currentMultisample())
        return false;
    // Dispatched by ending, whichever filter was in use.
    files = chosen;
    startKey = model->currentMultisample()->KBrangeIn;
    const QVector<KVimportBatch> batches = KVimport_batchesOf(files);
    // Emptied before the start so that the end handler closes the dialog after a failed import
    // too. The first key then falls back to KBrangeIn, the value just stored in startKey.
    files.clear();
    return startImport(batches, true);
}

bool ImportAudioFilesDialog::importFiles()
{
    // With false the dialog does not close itself at the end and shows no "Import done." box.
    return startImport(KVimport_batchesOf(files), false);
}

// The list goes directly into one batch and is not stored in files. The first key is therefore the
// low end of the range, unless an earlier setFiles() left a list behind.
bool ImportAudioFilesDialog::importWavFiles(const QString& folder, const QStringList& list)
{
    return startImport({KVimportBatch{folder, list, false}}, false);
}

bool ImportAudioFilesDialog::importAiffFiles(const QString& folder, const QStringList& list)
{
    return startImport({KVimportBatch{folder, list, true}}, false);
}

// True means only that the job has started; whether the files came in is told later by
// importEnded. The form is read once here, so later changes to it do not reach the running job.
bool ImportAudioFilesDialog::startImport(const QVector<KVimportBatch>& batches, bool closeWhenEnded)
{
    const KVprj* project = model->currentProject();
    const KVmsl* multisample = model->currentMultisample();
    if (!project || !multisample || batches.isEmpty() || model->isJobRunning())
        return false;
    KVimportOptions options;
    // Sequential stays in force when none of the three root key buttons is checked.
    options.mode = KVimportMode::Sequential;
    if (ui->radioButton_copyToFilesRootKey->isChecked())
        options.mode = KVimportMode::FileRootKey;
    else if (ui->radioButton_copyToFilenamesRootKey->isChecked())
        options.mode = KVimportMode::FileNameKey;
    else if (ui->radioButton_copyToFilenamesRootKeyIf->isChecked())
        options.mode = KVimportMode::FileRootKeyElseName;
    options.useFileLoop = ui->radioButton_useFilesLoop->isChecked();
    options.keepExisting = ui->radioButton_keepKeysamples->isChecked();
    options.nameKeys = ui->checkBox_setKeysNamesToFilename->isChecked();
    options.firstKey = files.isEmpty() ? multisample->KBrangeIn : startKey;
    // The job works on a copy of the project, where a pointer into this one would be of no use;
    // the index fits both.
    options.multisample = static_cast<int>(multisample - project->multisamples);

    for (const KVimportBatch& batch : batches) {
        // Only counting up needs a free run of keys. The range includes both ends: 36 to 47 holds
        // 47 - 36 + 1 = 12 keys, so a batch of 13 files is refused before anything starts.
        if (options.mode == KVimportMode::Sequential && !batch.other &&
            batch.files.size() > multisample->KBrangeOut - multisample->KBrangeIn + 1) {
            Prompt::warning(
                this, tr("Warning"),
                tr("There are not enough Keys available to hold the %1 Files.\nPlease select fewer Files.")
                    .arg(batch.files.size()));
            return false;
        }
    }
    // Owned jointly by the worker, which fills it, and the end handler, which reads it, so it does
    // not depend on the dialog's life.
    auto outcome = std::make_shared<KVimportOutcome>();

    // The worker: every file is checked, then copied onto the copy's keys.
    auto work = [batches, options, outcome](KVprj* copy, std::string*) {
        return KVimport_run(copy, batches, options, outcome.get());
    };

    // On this thread when the job ends: the keys copied so far go into the
    // project (also after a cancel: their files are whole), then the user
    // hears what went wrong; a cancelled import says nothing.
    QPointer<ImportAudioFilesDialog> self(this);
    // Parent for the warnings once the dialog is gone. The model is captured as a plain pointer,
    // so it has to outlive the job.
    QPointer<QWidget> owner(parentWidget());
    KestrelvaneModel* facade = model;
    auto ended = [self, owner, facade, options, outcome, closeWhenEnded](KVjobOutcome result, const QString&,
                                                                         int projectIndex, const KVprj& after) {
        QWidget* parent = self ? static_cast<QWidget*>(self.data()) : owner.data();
        // The facade has put the copied keys and the widened key range in
        // already, when the layer is still the one worked on (by index and name).
        const KVprj* project = facade->project(projectIndex);
        const KVmsl* target = project && options.multisample < project->multisampleCount
                                  ? &project->multisamples[options.multisample]
                                  : nullptr;
        const KVmsl& worked = after.multisamples[options.multisample];
        // Another layer that has taken this index meanwhile fails the name test, and then nothing
        // is marked or selected. The length limit keeps the comparison within the name field.
        const bool sameLayer = target && std::strncmp(target->name, worked.name, sizeof worked.name) == 0;
        // Only an import that brought a file in changed the project.
        if (sameLayer && outcome->lastKey >= 0) {
            facade->markProjectModified(projectIndex);
            facade->refreshKeySamples();
            // The selection moves only if the user is still on the layer that received the files.
            if (outcome->lastKey >= 0 && facade->currentMultisample() == target)
                facade->selectKey(outcome->lastKey, true);
        }
        // Stays false after a failure or a cancel, and also when the job was done but left some
        // files out.
        bool ok = false;
        const QString notImported = tr("These files were not imported:\n\n%1").arg(outcome->problems.join('\n'));
        if (result == KVjobOutcome::Failed) {
            // The refusal names its kind of files; the others are listed.
            Prompt::warning(parent, tr("Warning"),
                            outcome->problems.isEmpty() ? outcome->refusal
                                                        : outcome->refusal + QStringLiteral("\n\n") + notImported);
        } else if (result == KVjobOutcome::Done) {
            if (!outcome->problems.isEmpty())
                Prompt::warning(parent, tr("Warning"), notImported);
            ok = outcome->problems.isEmpty();
        }
        // Everything above works without the dialog; everything below needs it.
        if (!self)
            return;
        self->succeeded = ok;
        self->ui->pushButton_import->setEnabled(true);
        // A result of zero or more means closing was asked for during the job, which takes
        // precedence over the automatic closing below.
        const int closeResult = self->closing.ended();
        if (closeResult >= 0) {
            // Calls the base directly, since the override would ask closeLater() again.
            self->QDialog::done(closeResult);
        } else if (closeWhenEnded && result != KVjobOutcome::Cancelled) {
            if (ok) {
                Prompt::information(self, tr("Info"), tr("Import done."));
                self->accept();
            } else if (self->files.isEmpty()) {
                // Files from the chooser are no longer stored, so the dialog has nothing left to
                // retry. A list from setFiles() keeps it open.
                self->reject();
            }
        }
        // Sent last, when lastImportSucceeded() already gives the same answer and the button is
        // usable again.
        emit self->importEnded(ok);
    };
    // Tells a lack of memory, which gets its own message, from other reasons for not starting.
    bool noMemory = false;
    KVjob* job = model->startJobOnProject(model->projectId(model->currentProjectIndex()), options.multisample,
                                          KestrelvaneModel::JobResult::KeyRecords, work, ended, &noMemory);
    if (!job) {
        if (noMemory)
            Prompt::critical(this, tr("Error"), tr("not enough memory for a copy of the Project"));
        return false;
    }
    // The dialog's boxes tell its end; an import without the dialog on
    // screen (a dropped file) is told by the status bar.
    KVjob::titled(job, tr("Import of audio files"), closeWhenEnded);
    // Forgets the previous import's success, so lastImportSucceeded() is false until this job has
    // ended.
    succeeded = false;
    ui->pushButton_import->setEnabled(false);
    ProgressDialog* progress =
        ProgressDialog::showFor(job, isVisible() ? static_cast<QWidget*>(this) : parentWidget(), windowTitle());
    // A dialog on screen stays until the import has ended; one never shown
    // leaves the progress window to the main window.
    if (isVisible())
        closing.follow(job, progress);
    return true;
}
