/*
 * Takes one export from the menu click to a running job. exportSelectedProject walks through the
 * settings word, the target, the free space and the final file name, then hands over to runWriter,
 * which picks the branch for the format. Sets, Montage and the plain file formats meet again in
 * startWriter, which runs their writer on a copy of the project inside a job and passes the result
 * to a callback. exportSettings_ and lastExportFolder_ carry choices from one export to the next
 * through the window-state file, and settingUp_ keeps a second export out while dialogs are open.
 */
#include "ExportCommand.h"

#include "ExportNamingDialog.h"
#include "ExportSettingsDialog.h"
#include "ExportWriters.h"
#include "FileWriter.h"
#include "KestrelvaneModel.h"
#include "KestrelvaneModelValues.h"
#include "TemplateExports.h"
#include "MontageExporter.h"
#include "ProgressDialog.h"
#include "Prompt.h"
#include "VolcaExportDialog.h"
#include "WindowStateFile.h"
#include "kv_estimate.h"
#include "kv_export_estimate.h"
#include "kv_filesystem.h"
#include "kv_init.h"
#include "kv_job.h"
#include "kv_keyfiles.h"
#include "kv_keysample.h"
#include "kv_montage.h"
#include "kv_sampler_files.h"
#include "kv_util.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QSettings>

namespace {

// Stands in for a stored word of 0, which proposeSettings reads as "nothing chosen yet".
const ExportSettings kDefaultWord = KV_EXPORT_RATE_44100 | KV_EXPORT_DEPTH_16 | KV_EXPORT_CHANNELS_STEREO;
// The first word for microSAMPLER and Prophet X exports; it applies just when no word is stored,
// so an earlier choice is not overridden by it.
const ExportSettings kFortyEightKilohertz = KV_EXPORT_RATE_48000 | KV_EXPORT_DEPTH_16 | KV_EXPORT_CHANNELS_STEREO;
// Rate, depth and channels, without the processing options.
const ExportSettings kFormatFields = KV_EXPORT_RATE_MASK | KV_EXPORT_DEPTH_MASK | KV_EXPORT_CHANNELS_MASK;
const uint64_t kSpaceTolerance = 5242880;               // 5 MiB, added to the free space (not for sets)

// The constructor reads both keys and saveState writes them. Renaming one makes its stored value
// go unnoticed, and the next start falls back to the default.
const char* const kFolderKey = "Export/LastExportFolder";
const char* const kSettingsKey = "Export/ExportSettings";

QString dataFolder()
{
    return KVutil_toSlashPath(KVutil_fromRecordText(g_dataFolder));
}

// The kinds that runWriter passes to KVrunTemplateExport. A kind listed here never reaches the
// writer switch further down in runWriter.
bool isTemplateExport(ExportKind kind)
{
    switch (kind) {
    case ExportKind::Bitwig:
    case ExportKind::Deluge:
    case ExportKind::Quantum:
    case ExportKind::ProphetX:
        return true;
    default:
        return false;
    }
}

// Meant for the three kinds with a single loop choice; any kind other than Deluge or Quantum is
// worded as Prophet X.
QString loopMixText(ExportKind kind)
{
    const char* device = kind == ExportKind::Deluge ? "Deluge" : kind == ExportKind::Quantum ? "Quantum" : "Prophet X";
    return ExportCommand::tr("This project contains both single shot and looped samples. The %1 format only "
                             "supports one or the other per project. Please adjust the \"Loop all samples\" setting "
                             "in the following dialog.")
        .arg(QLatin1String(device));
}

// What the format writes, for the free-space estimate.
KVexportEstimate estimateOf(const ExportFormat& format, const KVprj* project, ExportSettings word)
{
    // Fields left alone below keep the defaults of KVexportEstimate, so a format needs a case only
    // where it departs from the settings word or from "all multisamples".
    KVexportEstimate e;
    e.multisamples = ExportWriters::allMultisamples(project);
    switch (format.kind) {
    case ExportKind::SoundFont2:
    case ExportKind::Montage:
        e.fixedBits = 16;
        break;
    case ExportKind::Kronos:
        // An 8-bit word is estimated as 8 bits; every other depth counts as 16.
        e.fixedBits = (word & KV_EXPORT_DEPTH_MASK) == KV_EXPORT_DEPTH_8 ? 8 : 16;
        break;
    case ExportKind::MicroSampler:
        // This format is estimated for the current multisample alone. A negative index, meaning
        // none is current, becomes 0, so the list always holds one usable number.
        e.multisamples = {std::max(0, project->currentMultisample)};
        e.lowestKey = KV_MICRO_FIRST_KEY;
        e.highestKey = KV_MICRO_LAST_KEY;
        e.fixedBits = 16;
        e.fixedRate = ExportWriters::microSamplerRate(word);
        e.loopOnly = (word & KV_EXPORT_ONLY_LOOPS) != 0;
        break;
    default:
        break;
    }
    return e;
}

} // namespace

// freeSpace gets the real disk query as its default and can be replaced afterwards. On a first
// start the settings file has neither key, which leaves a word of 0 and an empty folder;
// proposeSettings and startFolder both treat those as "not set".
ExportCommand::ExportCommand(KestrelvaneModel* model, QWidget* window)
    : QObject(window),
      freeSpace([](const QString& folder) { return KVutil_freeSpace(folder.toUtf8().constData()); }),
      model_(model), window_(window)
{
    const QSettings settings(KVgui_windowStateFile(), QSettings::IniFormat);
    exportSettings_ = settings.value(QLatin1String(kSettingsKey), 0u).toUInt();
    lastExportFolder_ = settings.value(QLatin1String(kFolderKey)).toString();
}

ExportCommand::~ExportCommand() = default;

QString ExportCommand::montageTemplatePath()
{
    // The path is joined with backslashes in the records' text form and converted last, because
    // the callers hand it to Qt file classes.
    return KVutil_toSlashPath(
        KVutil_fromRecordText(KVutil_joinPath(g_appFolder, "Resources\\MontageReference_Perf.X7U").c_str()));
}

// The file is opened afresh for each save, and the QSettings destructor writes out the values at
// the end of the scope.
void ExportCommand::saveState() const
{
    QSettings settings(KVgui_windowStateFile(), QSettings::IniFormat);
    settings.setValue(QLatin1String(kSettingsKey), static_cast<uint>(exportSettings_));
    settings.setValue(QLatin1String(kFolderKey), lastExportFolder_);
}

QString ExportCommand::startFolder() const
{
    // The remembered folder may have been deleted or sit on a drive that is gone, so it is tested
    // on each call and not just when it is loaded.
    if (!lastExportFolder_.isEmpty() && QFileInfo(lastExportFolder_).isDir())
        return lastExportFolder_;
    return dataFolder();
}

void ExportCommand::rememberFolder(const QString& folder)
{
    lastExportFolder_ = folder;
    saveState();
}

// Fits the stored word to what the format offers and writes the outcome back to exportSettings_
// and to disk. This happens before the settings dialog opens, so the fitted word stays even if the
// user cancels there.
void ExportCommand::proposeSettings(const ExportFormat& format, const KVprj* project)
{
    const ExportKind kind = format.kind;
    if ((kind == ExportKind::MicroSampler || kind == ExportKind::ProphetX) && exportSettings_ == 0)
        exportSettings_ = kFortyEightKilohertz;
    // The rate and depth are corrected in w; store records whether w now differs from the member
    // and has to be copied back.
    ExportSettings w = exportSettings_ ? exportSettings_ : kDefaultWord;
    bool store = exportSettings_ == 0;
    // ANDing the word with the mask leaves the rate bits that are both chosen and offered. With
    // 48000 stored and a format that does not offer it, the result is 0 and the rate becomes
    // 44100. Depth and channels are tested the same way.
    if ((w & format.mask & KV_EXPORT_RATE_MASK) == 0) {
        w = (w & ~KV_EXPORT_RATE_MASK) | KV_EXPORT_RATE_44100;
        store = true;
    }
    if ((w & format.mask & KV_EXPORT_DEPTH_MASK) == 0) {
        w = (w & ~KV_EXPORT_DEPTH_MASK) | KV_EXPORT_DEPTH_16;
        store = true;
    }
    if (store)
        exportSettings_ = w;
    // Has to follow the copy-back above: it tests w but changes exportSettings_, so a later copy
    // of w would undo the new channel choice.
    if ((w & format.mask & KV_EXPORT_CHANNELS_MASK) == 0)
        exportSettings_ = (exportSettings_ & ~KV_EXPORT_CHANNELS_MASK) |
                          (kind == ExportKind::Volca ? KV_EXPORT_CHANNELS_MONO_MIX : KV_EXPORT_CHANNELS_STEREO);

    // The 48000 start value above covers an empty word only. This line also moves a stored word
    // with another rate to 48000, whatever the mask allows.
    if (kind == ExportKind::ProphetX && (exportSettings_ & KV_EXPORT_RATE_MASK) != KV_EXPORT_RATE_48000)
        exportSettings_ = (exportSettings_ & ~KV_EXPORT_RATE_MASK) | KV_EXPORT_RATE_48000;
    if (kind == ExportKind::Deluge || kind == ExportKind::Quantum || kind == ExportKind::ProphetX) {
        // These devices have one loop choice for all samples: it starts as
        // the project's keys loop, with no other option set.
        const int loops = ModelValues::loopState(project);
        // A mixed project sets the bit too, since anything but "no loops" counts; the message
        // below then points the user to the setting.
        const ExportSettings loopBit = loops != KV_LOOPS_NONE ? ExportSettings(KV_EXPORT_ONLY_LOOPS) : 0u;
        // Masking with kFormatFields drops the processing options from the stored word as well, so
        // the next export of any format starts without them.
        exportSettings_ = (exportSettings_ & kFormatFields) | loopBit;
        if (loops == KV_LOOPS_MIXED)
            Prompt::information(window_, tr("Info"), loopMixText(kind));
    }
    saveState();
}

// Every early return below ends the export before anything is written. The order matters: the
// space check needs the confirmed word and the target, and the key zones must be in the project
// before a writer copies it.
void ExportCommand::exportSelectedProject(ExportEntry entry, const QString& entryText)
{
    const KVprj* project = model_ ? model_->currentProject() : nullptr;
    // One export at a time: its entries wait while a job runs or another
    // export's dialogs are open.
    if (!project || model_->isJobRunning() || settingUp_)
        return;
    // The guard resets the flag on every way out. Without it, a cancelled dialog would leave all
    // export entries dead until restart. The flag also stays set through the dialogs that
    // runWriter opens; after that, isJobRunning blocks a second export.
    settingUp_ = true;
    const auto setUp = qScopeGuard([this] { settingUp_ = false; });
    const ExportFormat format = KVexportFormatOf(entry);
    if (format.kind == ExportKind::None)
        return;

    // Eight multisamples pass silently and nine bring the warning. It is a notice only, and the
    // export goes on.
    if (format.kind == ExportKind::Montage && project->multisampleCount >= 9)
        Prompt::warning(window_, tr("Warning"),
                        tr("Montage Export does not support more than 8 multisamples per project. \n Only the first 8 "
                           "layers will be exported."));
    proposeSettings(format, project);

    ExportSettingsDialog dialog(window_);
    dialog.setMode(format.mode);
    dialog.setSettings(exportSettings_);
    dialog.setAllowedOptions(format.mask);
    dialog.setWindowTitle(tr("Export Settings") + QStringLiteral(" - ") + entryText);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The confirmed word is used for this run and is not copied to exportSettings_, which keeps
    // the proposed one.
    const ExportSettings word = dialog.settings();

    QString target;
    if (format.target == ExportTarget::File) {
        // The whole name, made usable as a file name, as Save As proposes it.
        const QString projectName = QString::fromUtf8(KVutil_fileNamePart(project->name).c_str());
        target = Prompt::saveFileName(window_, tr("Save File As "), startFolder() + QLatin1Char('/') + projectName,
                                      entryText);
    } else if (format.target == ExportTarget::Folder) {
        target = Prompt::existingFolder(window_, tr("Select Directory"), startFolder());
    }
    // An empty target means the chooser was cancelled. Formats without a target go on with an
    // empty path, and their writer branch does not use it.
    if (format.target != ExportTarget::None && target.isEmpty())
        return;

    // The dialogs above ran their own event loops, in which the current project may have changed
    // or closed. The pointer from the start of the method must not be used past this point.
    project = model_->currentProject();
    if (!project)
        return;
    if (format.target != ExportTarget::None) {
        const QString folder = QFileInfo(target).absolutePath();
        // Remembered before the space check, so the chooser opens here again even when the export
        // is refused.
        rememberFolder(folder);
        if (!checkFreeSpace(folder, project, word, format))
            return;
    }
    if (format.target == ExportTarget::File && format.kind != ExportKind::Kronos &&
        format.kind != ExportKind::MicroSampler) {
        // The file the writer names: the chosen one up to its first dot, with
        // its extension after the last; the filter's extension when the name
        // has none. When that is another file than the one the save dialog
        // confirmed and it exists, the user is asked before it is replaced.
        const QFileInfo chosen(target);
        // "Bass.v2.sf2" gives the base "Bass" and the suffix "sf2", so the writer creates
        // "Bass.sf2". The save dialog only asked about "Bass.v2.sf2", hence the separate question
        // below.
        QString base = chosen.fileName().section(QLatin1Char('.'), 0, 0);
        QString suffix = chosen.suffix();
        // A plain "Bass" takes the extension of the entry's filter. "Bass." does contain a dot, so
        // its empty suffix is kept and the result is "Bass".
        if (!chosen.fileName().contains(QLatin1Char('.')))
            suffix = KVexportFilterExtension(entry);
        // A Montage name with a dot is kept whole, because testMontageExport writes to exactly the
        // path it is given.
        const QString written = format.kind == ExportKind::Montage && chosen.fileName().contains(QLatin1Char('.'))
                                    ? chosen.absoluteFilePath()
                                    : chosen.absolutePath() + QLatin1Char('/') + base +
                                          (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
        const QByteArray writtenPath = written.toUtf8();
        if (!KVutil_sameFile(writtenPath.constData(), chosen.absoluteFilePath().toUtf8().constData()) &&
            QFileInfo::exists(written) &&
            Prompt::question(window_, tr("Overwrite Confirmation"),
                             tr("The export writes \"%1\", which already exists. Do you want to replace it?")
                                 .arg(written)) != QMessageBox::Yes)
            return;
        // runWriter splits this path again by the same rule, so "Bass.sf2" yields the same base
        // and suffix and the file written is the one just agreed on.
        target = written;
    }

    // Works on the model's own project and must come before runWriter, because the job's copy is
    // taken there and has to contain the zones.
    model_->assignProjectKeyZones();
    runWriter(entry, entryText, project, word, target);
    // The window's status bar names the export once its job has ended.
    if (KVjob* job = model_->runningJob())
        job->setTitle(tr("Export to %1").arg(entryText.section(QStringLiteral(" ("), 0, 0).trimmed()));
}

bool ExportCommand::checkFreeSpace(const QString& folder, const KVprj* project, ExportSettings word,
                                   const ExportFormat& format)
{
    std::string unreadable;
    const uint64_t estimate =
        ExportWriters::estimateBytes(project, word, estimateOf(format, project, word), &unreadable);
    return hasRoomFor(folder, estimate, unreadable, false);
}

bool ExportCommand::checkSetFreeSpace(const QString& folder, const QString& nameTemplate, bool loopOnly,
                                      const KVprj* project, ExportSettings word, const ExportFormat& format)
{
    // The loop choice of a set comes from the menu entry and replaces whatever estimateOf took
    // from the word.
    KVexportEstimate e = estimateOf(format, project, word);
    e.loopOnly = loopOnly;
    std::string unreadable;
    // The extension is needed to find the files already in the folder that this set would replace,
    // since they count towards the room needed.
    const uint64_t needed = ExportWriters::setBytesNeeded(
        project, word, e, KVutil_toBackslashPath(folder).toUtf8().constData(), nameTemplate.toUtf8().constData(),
        format.kind == ExportKind::AiffSet ? ".aiff" : ".wav", &unreadable);
    return hasRoomFor(folder, needed, unreadable, true);
}

bool ExportCommand::hasRoomFor(const QString& folder, uint64_t needed, const std::string& unreadable,
                               bool forSet)
{
    // UINT64_MAX marks a failed estimate and has to be caught first; further down it would be
    // reported as a lack of space.
    if (needed == UINT64_MAX) {
        Prompt::critical(window_, tr("Error"),
                         tr("The size of the export cannot be estimated: a key sample's WAV file cannot be read. "
                            "Aborting!\n\n%1")
                             .arg(KVutil_toSlashPath(KVutil_fromRecordText(unreadable.c_str()))));
        return false;
    }
    // A set counts exactly what it needs beside the files there: it is
    // written one file at a time, and one that cannot fit is refused here
    // rather than stopped half-way.
    const int64_t free = freeSpace(folder);
    // The test for free >= 0 must precede the cast, as -1 would turn into a huge number and let
    // everything pass; unknown space is therefore refused. With 6291456 bytes free and 10000000
    // needed, an ordinary export passes (6291456 + 5242880 = 11534336) while a set is refused.
    if (free >= 0 && static_cast<uint64_t>(free) + (forSet ? 0 : kSpaceTolerance) >= needed)
        return true;
    QString text = tr("Sorry! Not enough space available for export. Aborting!");
    if (forSet) {
        const auto size = [](double bytes) { return QString::number(bytes / 1048576.0, 'f', 1) + " MiB"; };
        text += QStringLiteral("\n\n") +
                (free >= 0 ? tr("The export needs %1 of free space in \"%2\"; %3 are free.")
                                 .arg(size(static_cast<double>(needed)), folder, size(static_cast<double>(free)))
                           : tr("The export needs %1 of free space in \"%2\"; the free space there is unknown.")
                                 .arg(size(static_cast<double>(needed)), folder));
    }
    Prompt::critical(window_, tr("Error"), text);
    return false;
}

// A failure brings up a box even if its text is empty, whereas a finished export without a note
// and a cancelled one stay silent.
void ExportCommand::showResult(KVexportResult result, const char* message)
{
    // The writers name files in the records' form; the user sees "/".
    const QString text = KVutil_toSlashPath(KVutil_fromRecordText(message));
    if (result == KVexportResult::Failed)
        Prompt::critical(window_, tr("Error"), text);
    else if (result == KVexportResult::Done && !text.isEmpty())
        Prompt::information(window_, tr("Information"), text);
}

// Sets, Volca, the template formats and Montage leave through their own branches. The remaining
// kinds share one Writer, built from the split target path and started at the end.
void ExportCommand::runWriter(ExportEntry entry, const QString& entryText, const KVprj* project, ExportSettings word,
                              const QString& target)
{
    const ExportFormat format = KVexportFormatOf(entry);
    if (format.kind == ExportKind::WavSet || format.kind == ExportKind::AiffSet) {
        exportSet(entry, project, word);
        return;
    }
    if (format.kind == ExportKind::Volca) {
        // Nothing is written: the samples go to the device through the audio output.
        VolcaExportDialog transfer(word, model_, window_);
        transfer.exec();
        return;
    }
    if (isTemplateExport(format.kind)) {
        KVrunTemplateExport(window_, model_, TemplateExportRequest{format.kind, entryText, word, target});
        return;
    }
    // Only the path and the word are passed on; the callee fetches and checks the current project
    // itself.
    if (format.kind == ExportKind::Montage) {
        testMontageExport(target, word);
        return;
    }

    const QFileInfo file(target);
    // Folder, base and suffix are held as byte arrays of their own because the writer runs after
    // this method has returned. Kronos and microSAMPLER use just the folder.
    const QByteArray folder = KVutil_toBackslashPath(file.absolutePath()).toUtf8();
    const QByteArray base = file.fileName().section(QLatin1Char('.'), 0, 0).toUtf8();
    const QByteArray suffix = file.fileName().contains(QLatin1Char('.')) ? file.suffix().toUtf8() : QByteArray();
    const ExportKind kind = format.kind;
    // Read now, because the writer sees only the copy, which is passed without its place in the
    // model.
    const int projectIndex = model_->currentProjectIndex();
    // The HALion and Blofeld writer fills this string inside the job and the end callback reads
    // it. Shared ownership keeps it alive between the two.
    auto mapping = std::make_shared<std::string>();
    Writer write = [kind, folder, base, suffix, word, projectIndex, mapping](KVprj* copy, char* message) {
        switch (kind) {
        case ExportKind::SoundFont2:
            return ExportWriters::writeSoundFont2(folder.constData(), base.constData(), suffix.constData(), copy, word,
                                                  message);
        case ExportKind::NNXT:
            return ExportWriters::writeNNXT(folder.constData(), base.constData(), suffix.constData(), copy, word,
                                            message);
        case ExportKind::SFZ:
            return ExportWriters::writeDimensionSFZ(folder.constData(), base.constData(), suffix.constData(), copy,
                                                    word, message);
        case ExportKind::HALion:
        case ExportKind::Blofeld:
            return ExportWriters::writeHALion(folder.constData(), base.constData(), suffix.constData(), copy, word,
                                              mapping.get(), message);
        case ExportKind::Kronos:
            return ExportWriters::writeKORGKRONOS(folder.constData(), copy, word, message, projectIndex);
        case ExportKind::MicroSampler:
            return ExportWriters::writeMicroSamplerBank(copy, folder.constData(), word, message);
        default:
            return KVexportResult::Failed;
        }
    };
    // Kinds without a writer above end here quietly, with no job started. The two lists must
    // match: a new kind added only above does nothing, and one added only here ends as Failed.
    switch (kind) {
    case ExportKind::SoundFont2:
    case ExportKind::NNXT:
    case ExportKind::SFZ:
    case ExportKind::HALion:
    case ExportKind::Blofeld:
    case ExportKind::Kronos:
    case ExportKind::MicroSampler:
        break;
    default:
        return;
    }
    startWriter(project, QString(), write, [this, kind, mapping](KVexportResult result, const char* message) {
        // Only a finished export offers the mapping; failures and cancellations fall through to
        // showResult. If the user declines, the mapping is lost with the callback.
        if ((kind == ExportKind::HALion || kind == ExportKind::Blofeld) && result == KVexportResult::Done) {
            QString text = tr("The Export is finished.\n") + tr("The rendered WAV-files are on the Disk.\n") +
                           tr("Do you want to copy the Mapping Information to Clipboard?\n\n");
            if (kind == ExportKind::HALion)
                text += tr("You could then press Ctrl+V in HALion's Keyzone Editor.\n\n") +
                        tr("Note: Set the \"Volume Sensitivity\" in HALion (Options / Play Mode)\n") +
                        tr("to 100%, especially when using several Velocity Layers.");
            else
                text += tr("Use Spectre to import and dump the sample set to Blofeld.\n\n");
            if (Prompt::question(window_, tr("Export Information"), text, QMessageBox::Yes | QMessageBox::No) ==
                QMessageBox::Yes)
                QApplication::clipboard()->setText(KVutil_fromRecordText(mapping->c_str()));
            return;
        }
        showResult(result, message);
    });
}

// Carries the writer's result around the job: the job knows only its own outcome type, so the
// exact KVexportResult travels in a shared variable that the first callback sets and the second
// one reads.
bool ExportCommand::startWriter(const KVprj* project, const QString& title, Writer write, Ended ended)
{
    // The pre-check's key flags stay in the records, as when the writer ran
    // on them; everything else the writer does is done to its copy.
    char text[KV_MSG_SIZE];
    const int index = model_->indexOfProject(project);
    model_->checkProjectForExport(index, text);
    // Starts as Failed, so a job that ends without having run the writer is not reported as a
    // success.
    auto result = std::make_shared<KVexportResult>(KVexportResult::Failed);
    // The command is a child of the window and can be destroyed while the job runs. The pointer
    // then reads null and ended, which captures the bare this, is not called.
    QPointer<ExportCommand> self(this);
    bool noMemory = false;
    KVjob* job = model_->startJobOnProject(
        model_->projectId(index), -1, KestrelvaneModel::JobResult::Nothing,
        [write = std::move(write), result](KVprj* copy, std::string* message) {
            // Writers get a buffer of KV_MSG_SIZE bytes that starts empty; one that leaves it
            // untouched reports no note.
            char text[KV_MSG_SIZE] = "";
            *result = write(copy, text);
            *message = text;
            return *result == KVexportResult::Done        ? KVjobOutcome::Done
                   : *result == KVexportResult::Cancelled ? KVjobOutcome::Cancelled
                                                          : KVjobOutcome::Failed;
        },
        [self, result, ended = std::move(ended)](KVjobOutcome, const QString& message, int, const KVprj&) {
            if (self)
                ended(*result, message.toUtf8().constData());
        },
        &noMemory);
    // Lack of memory is the one cause told to the user; any other refusal to start just returns
    // false.
    if (!job) {
        if (noMemory)
            Prompt::critical(window_, tr("Error"), tr("not enough memory for a copy of the Project"));
        return false;
    }
    ProgressDialog::showFor(job, window_, title);
    return true;
}

// The folder and the name template come from the naming dialog here, not from the target chosen
// earlier. The space check follows it, since both values decide which existing files are replaced.
void ExportCommand::exportSet(ExportEntry entry, const KVprj* project, ExportSettings word)
{
    const ExportKind kind = KVexportKindOf(entry);
    const bool loopOnly = KVexportLoopOnly(entry);
    ExportNamingDialog naming(model_, window_);
    naming.setWindowTitle((kind == ExportKind::WavSet ? tr("Wav Export") : tr("Aiff Export")) +
                          (loopOnly ? tr(" (Loop Only)") : QString()));
    if (naming.exec() != QDialog::Accepted)
        return;
    if (!checkSetFreeSpace(naming.exportDirectory(), naming.nameTemplate(), loopOnly, project, word,
                           KVexportFormatOf(entry)))
        return;
    // Copied out of the dialog, which is gone by the time the job uses them.
    const QByteArray nameTemplate = naming.nameTemplate().toUtf8();
    const QByteArray folder = KVutil_toBackslashPath(naming.exportDirectory()).toUtf8();
    startWriter(
        project, QString(),
        [kind, folder, nameTemplate, word, loopOnly](KVprj* copy, char* message) {
            return kind == ExportKind::WavSet
                       ? ExportWriters::writeWavFiles(folder.constData(), nameTemplate.constData(), copy, word,
                                                      loopOnly, message)
                       : ExportWriters::writeAiffFiles(copy, folder.constData(), nameTemplate.constData(), word,
                                                       loopOnly, message);
        },
        [this](KVexportResult result, const char* message) { showResult(result, message); });
}

// Checks the template file, then the project, then the loaded template, each with its own message,
// so that no job starts on something unusable. The file is built in memory and written as the last
// step.
void ExportCommand::testMontageExport(const QString& filePath, ExportSettings word)
{
    const QString reference = montageTemplatePath();
    if (!QFileInfo(reference).isFile()) {
        Prompt::critical(window_, tr("Error"), tr("Could not find template: %1").arg(reference));
        return;
    }
    const KVprj* project = model_->currentProject();
    char message[KV_MSG_SIZE] = "";
    // Without a project the check is skipped and the general text is shown; otherwise the check
    // has filled message with its reason.
    if (!project || model_->checkProjectForExport(model_->currentProjectIndex(), message) != KV_EXPORT_CHECK_OK) {
        Prompt::critical(window_, tr("Error"),
                         project ? KVutil_fromRecordText(message) : tr("There is nothing to export."));
        return;
    }
    // Shared because the job goes on using the builder after this method has returned. It receives
    // the bare file name; the full path is used only for the final write.
    auto shared = std::make_shared<MontageExporter>(QFileInfo(filePath).fileName().toUtf8(), reference);
    MontageExporter& builder = *shared;
    if (!builder.isValid()) {
        Prompt::critical(window_, tr("Error"),
                         tr("Could not use template: %1\n(%2)").arg(reference, builder.errorText()));
        return;
    }
    // All four calls run on the builder before the job starts, so buildMontage receives it already
    // prepared.
    builder.takeKeyBankPrototype();
    builder.cutAtWaveImageData();
    builder.takeWaveformEntryPrototype();
    builder.takeWaveImageEntryPrototype();

    startWriter(
        project, tr("This may take a while..."),
        [shared, word, filePath](KVprj* copy, char* message) {
            const KVexportResult result = ExportWriters::buildMontage(copy, word, shared.get(), message);
            // A cancelled or failed build returns before the write, so nothing goes to filePath.
            if (result != KVexportResult::Done)
                return result;
            FileWriter writer;
            QString error;
            if (writer.write(shared->fileData(), filePath, &error))
                return KVexportResult::Done;
            const QString text = tr("Could not write this file: %1").arg(filePath) + QStringLiteral("\n\n") + error;
            // The copy is bounded by KV_MSG_SIZE, the size of the buffer startWriter provides; the
            // path and error text together could be longer.
            KVutil_copyText(message, KV_MSG_SIZE, text.toUtf8().constData());
            return KVexportResult::Failed;
        },
        [this](KVexportResult result, const char* message) { showResult(result, message); });
}
