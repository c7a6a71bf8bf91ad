#include "ImportAudioFilesDialog.h"

#include "ui_ImportAudioFilesDialog.h"

#include "KestrelvaneModel.h"
#include "Prompt.h"
#include "kv_aiff.h"
#include "kv_dsp.h"
#include "kv_keyfiles.h"
#include "kv_keysample.h"
#include "kv_util.h"
#include "kv_wav.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>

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
        if (!chooseAndImport()) {
            reject();
            return;
        }
    } else if (!importFiles()) {
        return;
    }
    Prompt::information(this, tr("Info"), tr("Import done."));
    accept();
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
    const bool done = importFiles();
    files.clear();
    return done;
}

bool ImportAudioFilesDialog::importFiles()
{
    QStringList aiffFiles;
    QStringList wavFiles;
    for (const QString& file : files) {
        const QString lower = file.toLower();
        if (lower.endsWith(".aiff") || lower.endsWith(".aif"))
            aiffFiles.append(file);
        else if (lower.endsWith(".wav"))
            wavFiles.append(file);
    }
    bool result = true;
    if (!aiffFiles.isEmpty())
        result = importAiffFiles(QString(), aiffFiles);
    if (!wavFiles.isEmpty() && result)
        result = importWavFiles(QString(), wavFiles);
    return result;
}

bool ImportAudioFilesDialog::importWavFiles(const QString& folder, const QStringList& list)
{
    return importList(folder, list, false);
}

bool ImportAudioFilesDialog::importAiffFiles(const QString& folder, const QStringList& list)
{
    return importList(folder, list, true);
}

bool ImportAudioFilesDialog::importList(const QString& folder, const QStringList& list, bool aiff)
{
    KVprj* project = model->currentProject();
    KVmsl* multisample = model->currentMultisample();
    if (!project || !multisample)
        return false;
    Mode mode = Mode::Sequential;
    if (ui->radioButton_copyToFilesRootKey->isChecked())
        mode = Mode::FileRootKey;
    else if (ui->radioButton_copyToFilenamesRootKey->isChecked())
        mode = Mode::FileNameKey;
    else if (ui->radioButton_copyToFilenamesRootKeyIf->isChecked())
        mode = Mode::FileRootKeyElseName;
    const bool useFileLoop = ui->radioButton_useFilesLoop->isChecked();
    const bool keepExisting = ui->radioButton_keepKeysamples->isChecked();
    const bool nameKeys = ui->checkBox_setKeysNamesToFilename->isChecked();
    const QString kind = aiff ? QStringLiteral("AIFF-Files") : QStringLiteral("WAV-Files");

    if (mode == Mode::Sequential && list.size() > multisample->KBrangeOut - multisample->KBrangeIn + 1) {
        Prompt::warning(this, tr("Warning"),
                        tr("There are not enough Keys available to hold the %1 Files.\nPlease select fewer Files.")
                            .arg(list.size()));
        return false;
    }

    // Checking pass: nothing is written before every file has a key, and
    // files our readers refuse are left out with the reader's message.
    struct Item {
        QString path;
        Probe probe;
        int nameKey;
    };
    QVector<Item> items;
    QStringList problems;
    for (const QString& file : list) {
        // Dropped files arrive in record form (backslashes); names are taken
        // from the file system's form.
        const QString path = localPath(folder + file);
        const QByteArray name = engineName(QFileInfo(path).fileName());
        Item item{path, Probe::of(path, aiff), KVkey_keyFromFileName(name.constData())};
        if (!item.probe.readable) {
            problems.append(tr("%1 (%2)").arg(path, item.probe.error));
            continue;
        }
        const bool hasRoot = item.probe.rootKey >= 0;
        const bool hasName = item.nameKey >= 0 && item.nameKey < KV_KEYS;
        QString missing;
        if (mode == Mode::FileRootKey && !hasRoot)
            missing = tr("The %1 were not imported, because Kestrelvane\ncouldn't find any Root Key Information in "
                         "the File.\n\n\"%2\"");
        else if (mode == Mode::FileNameKey && !hasName)
            missing = tr("The %1 were not imported, because Kestrelvane\ncouldn't extract any Root Key Information "
                         "from the File's Name.\n\n\"%2\"");
        else if (mode == Mode::FileRootKeyElseName && !hasRoot && !hasName)
            missing = tr("The %1 were not imported, because Kestrelvane\ncouldn't find any Root Key Information in "
                         "the File nor\nextract any Root Key Information from the File's Name.\n\n\"%2\"");
        if (!missing.isEmpty()) {
            Prompt::warning(this, tr("Warning"), missing.arg(kind, path));
            return false;
        }
        items.append(item);
    }

    const KVrecordsettings& rs = multisample->recordsettings;
    int lastKey = -1;
    int sequence = 0;
    const int first = files.isEmpty() ? multisample->KBrangeIn : startKey;
    QStringList leftOver;
    for (const Item& item : items) {
        int target = -1;
        switch (mode) {
        case Mode::FileRootKey: target = item.probe.rootKey; break;
        case Mode::FileNameKey: target = item.nameKey; break;
        case Mode::FileRootKeyElseName:
            target = item.probe.rootKey >= 0 ? item.probe.rootKey : item.nameKey;
            break;
        case Mode::Sequential: target = first + sequence++; break;
        }
        // Never beyond the last key: what does not fit is listed.
        if (target < 0 || target >= KV_KEYS) {
            leftOver.append(item.path);
            continue;
        }
        KVmsl_key* key = &multisample->keys[target];
        if (keepExisting && key->hasSample)
            continue;

        const std::string destination = KVkey_samplePath(target, project, multisample->name);
        char error[KV_MSG_SIZE] = {};
        KVutil_ensureDir(project->datapath);
        const QByteArray source = engineName(item.path);
        const bool copied =
            aiff ? KVaiff_convertToWav(source.constData(), destination.c_str(), kFramesBefore, kFramesAfter,
                                       item.probe.aiff, error)
                 : KVkey_copySampleFile(source.constData(), destination.c_str(), kFramesBefore, kFramesAfter, false,
                                        error);
        if (!copied) {
            problems.append(tr("%1 (%2)").arg(item.path, QString::fromUtf8(error)));
            continue;
        }
        lastKey = target;

        const int n = item.probe.frames;
        const int total = n + kFramesBefore + kFramesAfter;
        const int end = total - kFramesAfter;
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
        if (useFileLoop && item.probe.loopStart >= 0 && item.probe.loopEnd > item.probe.loopStart) {
            key->loopMode = 1;
            key->Loop_In = item.probe.loopStart + kFramesBefore;
            key->Loop_Out = item.probe.loopEnd + kFramesBefore + 1;
            key->LoopSearch_In = key->Loop_In + (key->Loop_Out - key->Loop_In) / 2;
            key->xfadeLength = 0;
        }
        if (nameKeys)
            KVutil_copyText(key->name, QFileInfo(item.path).completeBaseName().toUtf8().constData());
        KVkey_clampMarkers(key, total);
        key->viewScroll = key->viewScroll2 = 0;
        key->viewScaleX = key->viewScaleY = key->waveScaleY = key->waveOffsetY = 0.0f;
        key->viewStateTag = 0.0f;
        multisample->KBrangeIn = static_cast<int16_t>(std::min<int>(multisample->KBrangeIn, target));
        multisample->KBrangeOut = static_cast<int16_t>(std::max<int>(multisample->KBrangeOut, target));
        model->setKeySelected(target, true);
    }
    if (lastKey >= 0 || !items.isEmpty()) {
        model->markProjectModified(model->currentProjectIndex());
        model->refreshKeySamples();
        if (lastKey >= 0)
            model->selectKey(lastKey, true);
    }
    for (const QString& file : leftOver)
        problems.append(tr("%1 (no key left above key 127)").arg(file));
    reportProblems(problems);
    return problems.isEmpty();
}

void ImportAudioFilesDialog::reportProblems(const QStringList& problems)
{
    if (problems.isEmpty())
        return;
    Prompt::warning(this, tr("Warning"),
                    tr("These files were not imported:\n\n%1").arg(problems.join('\n')));
}
