#include "ImportAudioFilesDialog.h"

#include "ui_ImportAudioFilesDialog.h"

#include "KestrelvaneModel.h"
#include "ProgressDialog.h"
#include "Prompt.h"
#include "kv_aiff.h"
#include "kv_dsp.h"
#include "kv_keyfiles.h"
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

enum : int {
    kFramesBefore = 4096,
    kFramesAfter = 256,
};

QByteArray engineName(const QString& path)
{
    return QFile::encodeName(path);
}

QString localPath(QString path)
{
    return path.replace('\\', '/');
}

QString noteText(int key)
{
    return QString::fromStdString(KVkey_noteName(key));
}

} // namespace

// What a file says about itself: its frames, root key and loop, or why our
// readers refuse it.
struct ImportAudioFilesDialog::Probe {
    bool readable = false;
    QString error;
    int frames = 0;
    int rootKey = -1;
    int loopStart = -1;
    int loopEnd = -1;
    AiffFileInfo aiff;

    static Probe of(const QString& path, bool isAiff)
    {
        Probe p;
        char error[KV_MSG_SIZE] = {};
        const QByteArray name = engineName(path);
        if (isAiff) {
            p.readable = KVaiff_readInfo(name.constData(), &p.aiff, error);
            if (p.readable) {
                p.frames = p.aiff.sampleFrames;
                // The reader gives 0 without an INST chunk, so 0 means none.
                p.rootKey = p.aiff.baseNote > 0 && p.aiff.baseNote < KV_KEYS ? p.aiff.baseNote : -1;
                if (p.aiff.loopEnd > p.aiff.loopStart) {
                    p.loopStart = p.aiff.loopStart;
                    p.loopEnd = p.aiff.loopEnd;
                }
            }
        } else {
            KVwaveformat format{};
            int32_t frames = 0;
            p.readable = KVwav_readInfo(name.constData(), &format, &p.loopStart, &p.loopEnd, &p.rootKey, &frames,
                                        error) != 0;
            p.frames = frames;
            if (p.rootKey < 0 || p.rootKey >= KV_KEYS)
                p.rootKey = -1;
            // The whole data must be there: a cut-off file is refused here,
            // before anything on the keys is replaced.
            if (p.readable) {
                uint8_t* data = nullptr;
                int32_t bytes = 0;
                p.readable = KVwav_readData(name.constData(), &format, &data, &bytes, error) != 0;
                KVutil_freeAndNull(&data);
            }
        }
        if (!p.readable)
            p.error = QString::fromUtf8(error);
        return p;
    }

    bool loopUsable() const { return loopStart >= 0 && loopStart < loopEnd && loopEnd < frames && frames > 0; }
};

ImportAudioFilesDialog::ImportAudioFilesDialog(KestrelvaneModel* model, QWidget* parent)
    : QDialog(parent), ui(new Ui::ImportAudioFilesDialog), model(model)
{
    ui->setupUi(this);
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
    if (files.size() != 1)
        return;
    probeSingleFile(files.first(), importNow);
    if (importNow)
        importFiles();
}

void ImportAudioFilesDialog::probeSingleFile(const QString& file, bool importNow)
{
    const QString lower = file.toLower();
    const bool isAiff = lower.endsWith(".aiff") || lower.endsWith(".aif");
    const bool isWav = lower.endsWith(".wav");
    Probe probe;
    if (!importNow && (isAiff || isWav))
        probe = Probe::of(localPath(file), isAiff);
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
    ui->radioButton_overwriteKeysamples->setChecked(true);
    ui->radioButton_copyToFilenamesRootKey->hide();
    ui->radioButton_copyToFilenamesRootKeyIf->hide();
    ui->groupBox_overwrite->hide();
}

void ImportAudioFilesDialog::on_pushButton_import_clicked()
{
    if (files.isEmpty()) {
        if (!chooseAndImport())
            reject();
        return;
    }
    startImport(batchesOf(files), true);
}

void ImportAudioFilesDialog::on_pushButton_cancel_clicked()
{
    reject();
}

bool ImportAudioFilesDialog::chooseAndImport()
{
    const QStringList chosen = Prompt::openFileNames(this, tr("Import Files"), QString(),
                                                     tr("Wav Files (*.wav)") + ";;" + tr("Aiff Files (*.aiff *.aif)"));
    if (chosen.isEmpty() || !model->currentMultisample())
        return false;
    // Dispatched by ending, whichever filter was in use.
    files = chosen;
    startKey = model->currentMultisample()->KBrangeIn;
    const QVector<Batch> batches = batchesOf(files);
    files.clear();
    return startImport(batches, true);
}

bool ImportAudioFilesDialog::importFiles()
{
    return startImport(batchesOf(files), false);
}

bool ImportAudioFilesDialog::importWavFiles(const QString& folder, const QStringList& list)
{
    return startImport({Batch{folder, list, false}}, false);
}

bool ImportAudioFilesDialog::importAiffFiles(const QString& folder, const QStringList& list)
{
    return startImport({Batch{folder, list, true}}, false);
}

namespace {

struct Options {
    ImportAudioFilesDialog::Mode mode;
    bool useFileLoop;
    bool keepExisting;
    bool nameKeys;
    int firstKey;
    int multisample;  // index in the project
};

// What the worker leaves for the window's thread.
struct Outcome {
    QString refusal;  // a file without the key the mode needs: nothing written
    QStringList problems;
    int lastKey = -1;
    bool anyItem = false;
};

void reportProgress(int done, int total, const QString& text, const QElapsedTimer& clock)
{
    const float fraction = total > 0 ? static_cast<float>(done) / static_cast<float>(total) : 0.0f;
    const double elapsed = clock.elapsed() / 1000.0;
    const unsigned left = done > 0 ? static_cast<unsigned>(elapsed * (total - done) / done) : 0u;
    KVprogress_report(fraction, left, text.toUtf8().toStdString());
}

} // namespace

QVector<ImportAudioFilesDialog::Batch> ImportAudioFilesDialog::batchesOf(const QStringList& list)
{
    Batch aiff{QString(), {}, true};
    Batch wav{QString(), {}, false};
    for (const QString& file : list) {
        const QString lower = file.toLower();
        if (lower.endsWith(".aiff") || lower.endsWith(".aif"))
            aiff.files.append(file);
        else if (lower.endsWith(".wav"))
            wav.files.append(file);
    }
    QVector<Batch> batches;
    if (!aiff.files.isEmpty())
        batches.append(aiff);
    if (!wav.files.isEmpty())
        batches.append(wav);
    return batches;
}

bool ImportAudioFilesDialog::startImport(const QVector<Batch>& batches, bool closeWhenEnded)
{
    KVprj* project = model->currentProject();
    KVmsl* multisample = model->currentMultisample();
    if (!project || !multisample || batches.isEmpty() || model->isJobRunning())
        return false;
    Options options{};
    options.mode = Mode::Sequential;
    if (ui->radioButton_copyToFilesRootKey->isChecked())
        options.mode = Mode::FileRootKey;
    else if (ui->radioButton_copyToFilenamesRootKey->isChecked())
        options.mode = Mode::FileNameKey;
    else if (ui->radioButton_copyToFilenamesRootKeyIf->isChecked())
        options.mode = Mode::FileRootKeyElseName;
    options.useFileLoop = ui->radioButton_useFilesLoop->isChecked();
    options.keepExisting = ui->radioButton_keepKeysamples->isChecked();
    options.nameKeys = ui->checkBox_setKeysNamesToFilename->isChecked();
    options.firstKey = files.isEmpty() ? multisample->KBrangeIn : startKey;
    options.multisample = static_cast<int>(multisample - project->multisamples);

    for (const Batch& batch : batches) {
        if (options.mode == Mode::Sequential &&
            batch.files.size() > multisample->KBrangeOut - multisample->KBrangeIn + 1) {
            Prompt::warning(
                this, tr("Warning"),
                tr("There are not enough Keys available to hold the %1 Files.\nPlease select fewer Files.")
                    .arg(batch.files.size()));
            return false;
        }
    }
    std::shared_ptr<KVprj> before = KVprj_copyOf(project);
    std::shared_ptr<KVprj> after = KVprj_copyOf(project);
    if (!before || !after) {
        Prompt::critical(this, tr("Error"), tr("not enough memory for a copy of the Project"));
        return false;
    }
    auto outcome = std::make_shared<Outcome>();

    // The worker: every file is checked before anything is written (files our
    // readers refuse are left out with the reader's message), then copied and
    // synced one after the other onto the copy's keys.
    auto work = [batches, options, after, outcome](std::string*) {
        KVmsl* m = &after->multisamples[options.multisample];
        struct Item {
            QString path;
            Probe probe;
            int nameKey;
            bool aiff;
            int sequence;
        };
        int total = 0;
        for (const Batch& batch : batches)
            total += 2 * batch.files.size();
        int done = 0;
        QElapsedTimer clock;
        clock.start();
        QVector<Item> items;
        for (const Batch& batch : batches) {
            const QString kind = batch.aiff ? QStringLiteral("AIFF-Files") : QStringLiteral("WAV-Files");
            int sequence = 0;
            for (const QString& file : batch.files) {
                // Dropped files arrive in record form (backslashes); names are
                // taken from the file system's form.
                const QString path = localPath(batch.folder + file);
                reportProgress(done++, total, tr("Checking \"%1\"").arg(path), clock);
                if (KVprogress_isCancelled())
                    return KVjobOutcome::Cancelled;
                const QByteArray name = engineName(QFileInfo(path).fileName());
                Item item{path, Probe::of(path, batch.aiff), KVkey_keyFromFileName(name.constData()), batch.aiff,
                          sequence};
                if (!item.probe.readable) {
                    outcome->problems.append(tr("%1 (%2)").arg(path, item.probe.error));
                    ++done;
                    continue;
                }
                ++sequence;
                const bool hasRoot = item.probe.rootKey >= 0;
                const bool hasName = item.nameKey >= 0 && item.nameKey < KV_KEYS;
                QString missing;
                if (options.mode == Mode::FileRootKey && !hasRoot)
                    missing = tr("The %1 were not imported, because Kestrelvane\ncouldn't find any Root Key "
                                 "Information in the File.\n\n\"%2\"");
                else if (options.mode == Mode::FileNameKey && !hasName)
                    missing = tr("The %1 were not imported, because Kestrelvane\ncouldn't extract any Root Key "
                                 "Information from the File's Name.\n\n\"%2\"");
                else if (options.mode == Mode::FileRootKeyElseName && !hasRoot && !hasName)
                    missing = tr("The %1 were not imported, because Kestrelvane\ncouldn't find any Root Key "
                                 "Information in the File nor\nextract any Root Key Information from the File's "
                                 "Name.\n\n\"%2\"");
                if (!missing.isEmpty()) {
                    outcome->refusal = missing.arg(kind, path);
                    return KVjobOutcome::Failed;
                }
                items.append(item);
            }
        }
        outcome->anyItem = !items.isEmpty();
        done = total - items.size();

        const KVrecordsettings& rs = m->recordsettings;
        for (const Item& item : items) {
            reportProgress(done++, total, tr("Copying \"%1\"").arg(item.path), clock);
            if (KVprogress_isCancelled())
                return KVjobOutcome::Cancelled;
            int target = -1;
            switch (options.mode) {
            case Mode::FileRootKey: target = item.probe.rootKey; break;
            case Mode::FileNameKey: target = item.nameKey; break;
            case Mode::FileRootKeyElseName:
                target = item.probe.rootKey >= 0 ? item.probe.rootKey : item.nameKey;
                break;
            case Mode::Sequential: target = options.firstKey + item.sequence; break;
            }
            // Never beyond the last key: what does not fit is listed.
            if (target < 0 || target >= KV_KEYS) {
                outcome->problems.append(tr("%1 (no key left above key 127)").arg(item.path));
                continue;
            }
            KVmsl_key* key = &m->keys[target];
            if (options.keepExisting && key->hasSample)
                continue;

            const std::string destination = KVkey_samplePath(target, after.get(), m->name);
            char error[KV_MSG_SIZE] = {};
            KVutil_ensureDir(after->datapath);
            const QByteArray source = engineName(item.path);
            const bool copied = item.aiff ? KVaiff_convertToWav(source.constData(), destination.c_str(),
                                                                kFramesBefore, kFramesAfter, item.probe.aiff, error)
                                          : KVkey_copySampleFile(source.constData(), destination.c_str(),
                                                                 kFramesBefore, kFramesAfter, false, error);
            if (!copied) {
                outcome->problems.append(tr("%1 (%2)").arg(item.path, QString::fromUtf8(error)));
                continue;
            }
            outcome->lastKey = target;

            const int n = item.probe.frames;
            const int all = n + kFramesBefore + kFramesAfter;
            const int end = all - kFramesAfter;
            key->hasSample = 1;
            key->Silence_In = 0;
            key->Silence_Out = 2048;
            key->Note_In = kFramesBefore;
            key->Note_Out = end;
            key->releaseEnabled = 0;
            key->Release_In = end;
            key->Release_Out = end;
            key->clickPop = rs.clickpopred;
            key->zeroCrossing = rs.zerocrossing;
            key->autogain = rs.autogain;
            key->Loop_In = static_cast<int32_t>(rs.loopstart * n / 100.0 + kFramesBefore);
            key->Loop_Out = end;
            key->LoopSearch_In = static_cast<int32_t>(rs.loopoutsearchstart * n / 100.0 + kFramesBefore);
            key->LoopSearch_Out = end;
            key->LoopSearch_Len = static_cast<int32_t>(n * rs.loopsearchlength / 100.0);
            key->xfadeLength = static_cast<int32_t>(rs.xfadelength * (key->Loop_Out - key->Loop_In) / 100.0);
            key->bfXfadeLength = static_cast<int32_t>((key->Loop_Out - key->Loop_In) * rs.bfxfadelength / 100.0);
            const uint8_t curve1 = KVdsp_curveCode(rs.xfadetype);
            const uint8_t curve2 = KVdsp_curveCode(rs.bfxfadetype);
            key->xfadeCurve = curve1 == KV_CURVE_NONE ? 2 : curve1;
            key->bfXfadeCurve = curve2 == KV_CURVE_NONE ? 2 : curve2;
            key->loopMode = 0;
            if (options.useFileLoop && item.probe.loopStart >= 0 && item.probe.loopEnd > item.probe.loopStart) {
                key->loopMode = 1;
                key->Loop_In = item.probe.loopStart + kFramesBefore;
                key->Loop_Out = item.probe.loopEnd + kFramesBefore + 1;
                key->LoopSearch_In = key->Loop_In + (key->Loop_Out - key->Loop_In) / 2;
                key->xfadeLength = 0;
            }
            if (options.nameKeys)
                KVutil_copyText(key->name, QFileInfo(item.path).completeBaseName().toUtf8().constData());
            KVkey_clampMarkers(key, all);
            key->viewScroll = key->viewScroll2 = 0;
            key->viewScaleX = key->viewScaleY = key->waveScaleY = key->waveOffsetY = 0.0f;
            key->viewStateTag = 0.0f;
            key->selected = 1;
            m->KBrangeIn = static_cast<int16_t>(std::min<int>(m->KBrangeIn, target));
            m->KBrangeOut = static_cast<int16_t>(std::max<int>(m->KBrangeOut, target));
        }
        return KVjobOutcome::Done;
    };

    // On this thread when the job ends: the keys copied so far go into the
    // project (also after a cancel: their files are whole), then the user
    // hears what went wrong; a cancelled import says nothing.
    QPointer<ImportAudioFilesDialog> self(this);
    QPointer<QWidget> owner(parentWidget());
    KestrelvaneModel* facade = model;
    auto ended = [self, owner, facade, project, before, after, options, outcome,
                  closeWhenEnded](KVjobOutcome result, const QString&) {
        QWidget* parent = self ? static_cast<QWidget*>(self.data()) : owner.data();
        int projectIndex = -1;
        for (int i = 0; i < facade->projectCount(); ++i)
            if (facade->project(i) == project)
                projectIndex = i;
        const KVmsl& worked = after->multisamples[options.multisample];
        KVmsl* target = projectIndex >= 0 ? &project->multisamples[options.multisample] : nullptr;
        const bool sameLayer = target && std::strncmp(target->name, worked.name, sizeof worked.name) == 0;
        if (sameLayer && outcome->lastKey >= 0) {
            target->KBrangeIn = std::min(target->KBrangeIn, worked.KBrangeIn);
            target->KBrangeOut = std::max(target->KBrangeOut, worked.KBrangeOut);
        }
        facade->applyKeyRecords(project, *before, *after);
        if (sameLayer && (outcome->lastKey >= 0 || outcome->anyItem)) {
            facade->markProjectModified(projectIndex);
            facade->refreshKeySamples();
            if (outcome->lastKey >= 0 && facade->currentMultisample() == target)
                facade->selectKey(outcome->lastKey, true);
        }
        bool ok = false;
        if (result == KVjobOutcome::Failed) {
            Prompt::warning(parent, tr("Warning"), outcome->refusal);
        } else if (result == KVjobOutcome::Done) {
            if (!outcome->problems.isEmpty())
                Prompt::warning(parent, tr("Warning"),
                                tr("These files were not imported:\n\n%1").arg(outcome->problems.join('\n')));
            ok = outcome->problems.isEmpty();
        }
        if (!self)
            return;
        self->succeeded = ok;
        self->ui->pushButton_import->setEnabled(true);
        if (closeWhenEnded && result != KVjobOutcome::Cancelled) {
            if (ok) {
                Prompt::information(self, tr("Info"), tr("Import done."));
                self->accept();
            } else if (self->files.isEmpty()) {
                self->reject();
            }
        }
        emit self->importEnded(ok);
    };
    KVjob* job = model->startJob(work, ended);
    if (!job)
        return false;
    succeeded = false;
    ui->pushButton_import->setEnabled(false);
    ProgressDialog::showFor(job, isVisible() ? static_cast<QWidget*>(this) : parentWidget(), windowTitle());
    return true;
}
