// The main window's project commands: opening project files, start-up
// projects, saving, the project wizard and the preset manager.
//
// Every name and path goes to the engine as UTF-8 in record form (folders
// joined with "\"); the toolkit's choosers get and give "/".
#include "MainWindow.h"

#include "KestrelvaneModelValues.h"
#include "PresetManagerResult.h"
#include "ProjectWizardResult.h"
#include "ProgressDialog.h"
#include "Prompt.h"
#include "RecordDialog.h"
#include "kv_filesystem.h"
#include "kv_folders.h"
#include "kv_init.h"
#include "kv_job.h"
#include "kv_keyfiles.h"
#include "kv_prefs.h"
#include "kv_projectfile.h"
#include "kv_projects.h"
#include "kv_util.h"

#include <QDir>
#include <QStatusBar>
#include <QFileInfo>

#include <algorithm>
#include <string>
#include <vector>

namespace {

QString projectFileFilter()
{
    return MainWindow::tr("Kestrelvane Project Files (*.KVprj)");
}

// The data folder as the toolkit's choosers want it.
QString dataFolder()
{
    return KVutil_toSlashPath(KVutil_fromRecordText(g_dataFolder, sizeof g_dataFolder));
}

QString recordText(const char* field, size_t size)
{
    return KVutil_fromRecordText(field, size);
}

// Whether a text fits a record field of `size` bytes with its terminator.
bool fitsField(const QString& text, size_t size)
{
    return static_cast<size_t>(text.toUtf8().size()) < size;
}

QString withReason(const QString& text, const char* reason)
{
    return reason && *reason ? text + QStringLiteral("\n\n") + KVutil_fromRecordText(reason) : text;
}

// Velocity layer i of n: the layers meet without gaps and the last one ends
// at 127, whatever n is.
void velocityRange(int i, int n, int* low, int* high)
{
    *low = 128 * i / n;
    *high = 128 * (i + 1) / n - 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Opening

void MainWindow::openProjectFromDialog()
{
    QString start = lastOpenFolder;
    if (start.isEmpty() || !QDir(start).exists())
        start = dataFolder();
    const QStringList files = Prompt::openFileNames(this, QString(), start, projectFileFilter());
    if (files.isEmpty())
        return;
    const QString folder = QFileInfo(files.first()).absolutePath();
    QStringList fileNames;
    // Loaded projects that these very files replace.
    std::vector<int> reopened;
    for (const QString& file : files) {
        const QString relative = QDir(folder).relativeFilePath(file);
        QString name = relative;
        name.remove(QStringLiteral(".KVprj"));
        // One refusal stops the whole selection, before anything is loaded.
        const int loadedIndex = model.findProject(name.toUtf8().constData());
        if (loadedIndex >= 0) {
            const KVprj* loaded = model.project(loadedIndex);
            const QString loadedFolder = KVutil_toSlashPath(recordText(loaded->folder, sizeof loaded->folder));
            if (!loaded->folder[0] || QDir::cleanPath(loadedFolder) != QDir::cleanPath(folder)) {
                Prompt::critical(this, tr("Error"),
                                 tr("Cannot open this project. There is already a project with that name."));
                return;
            }
            // A job writes into it: it is neither closed nor read again.
            if (ProgressDialog::refusedWhileBusy(this, model, loadedIndex))
                return;
            reopened.push_back(loadedIndex);
        }
        // The record would keep a cut name, and a save would write a second file.
        if (!fitsField(name, KV_NAME_SIZE)) {
            Prompt::critical(this, tr("Error"), tr("Filename/Projectname is too long!"));
            return;
        }
        fileNames << relative;
    }
    // The file is read again over the loaded project: its unsaved changes are
    // asked about first, and Cancel opens nothing.
    std::sort(reopened.begin(), reopened.end());
    for (int index : reopened) {
        if (!confirmCloseProject(index))
            return;
    }
    for (auto it = reopened.rbegin(); it != reopened.rend(); ++it) {
        model.selectProject(*it, false);
        model.removeProject();
    }
    lastOpenFolder = folder;
    loadProjects(KVutil_toBackslashPath(folder + '/'), fileNames);
}

void MainWindow::loadStartupProjects()
{
    if (g_prefs.loadPrjAtStartup == 0)
        return;
    const QString folder =
        KVutil_fromRecordText(g_dataFolder, sizeof g_dataFolder) + QStringLiteral("\\Data\\StartupProjects");
    const QByteArray folderBytes = folder.toUtf8();
    if (!KVutil_isDirectory(folderBytes.constData()))
        return;
    QStringList fileNames;
    for (const std::string& file : KVutil_listFiles(folderBytes.constData())) {
        const QString name = QString::fromStdString(file);
        if (name.endsWith(QStringLiteral(".KVprj")))
            fileNames << name;
    }
    if (!fileNames.isEmpty())
        loadProjects(folder, fileNames);
}

bool MainWindow::setDataPath(const KVprj* project, const QString& folder)
{
    if (!fitsField(folder, sizeof project->datapath)) {
        Prompt::critical(this, tr("Error"), tr("Filepath is too long!"));
        return false;
    }
    const int index = model.indexOfProject(project);
    return index >= 0 && !model.setProjectDataPath(index, folder.toUtf8().toStdString(), false).failed;
}

void MainWindow::loadProjects(const QString& folder, const QStringList& fileNames)
{
    std::vector<std::string> names;
    for (const QString& name : fileNames)
        names.push_back(name.toUtf8().toStdString());
    std::string message;
    const std::vector<int> loaded = model.loadProjectFiles(folder.toUtf8().toStdString(), names, false, &message);
    if (loaded.empty() && !message.empty())
        Prompt::critical(this, tr("Error"), KVutil_fromRecordText(message.c_str()));

    const QByteArray loadFolder = folder.toUtf8();
    for (int index : loaded) {
        const KVprj* project = model.project(index);
        if (!project)
            continue;
        if (ModelValues::keySamplesFoundIn(project, project->datapath))
            continue;
        if (ModelValues::keySamplesFoundIn(project, loadFolder.constData())) {
            setDataPath(project, folder);
            continue;
        }
        const QString name = recordText(project->name, sizeof project->name);
        if (Prompt::question(this, tr("Relocation Option"),
                             tr("No key could be found for project \"%1\". Do you want to relocate your keys?")
                                 .arg(name),
                             QMessageBox::Yes | QMessageBox::No)
            != QMessageBox::Yes)
            continue;
        // A cancelled folder choice keeps the data path the file gave.
        const QString chosen = Prompt::existingFolder(this, tr("Open Directory"), QString());
        if (!chosen.isEmpty())
            setDataPath(project, KVutil_toBackslashPath(chosen));
    }
    model.refreshKeySampleFlags(true);
    model.selectProject(model.currentProjectIndex(), true);
    model.selectMultisample(model.currentMultisampleIndex(), false);
}

// ---------------------------------------------------------------------------
// Saving

void MainWindow::saveSelectedProject()
{
    saveProject(model.currentProject());
}

void MainWindow::saveSelectedProjectAs()
{
    if (const KVprj* project = model.currentProject())
        saveProjectAsWithDialog(project);
}

void MainWindow::saveAllProjects()
{
    for (int i = 0; i < model.projectCount(); ++i)
        saveProject(model.project(i));
}

bool MainWindow::saveProject(const KVprj* project)
{
    if (!project) {
        Prompt::critical(this, tr("Error"), tr("Error saving selected project."));
        return false;
    }
    if (!project->folder[0])
        return saveProjectAsWithDialog(project);
    const KVresult saved = model.saveProject(model.indexOfProject(project));
    if (saved.failed) {
        Prompt::critical(this, tr("Error"), withReason(tr("Error saving selected project."), saved.message.c_str()));
        return false;
    }
    projectSaved(project);
    return true;
}

void MainWindow::showDone(const QString& text)
{
    statusBar()->showMessage(text, 8000);
}

QString MainWindow::jobDoneText(const KVjob& job, KVjobOutcome outcome)
{
    return ProgressDialog::endText(job, outcome);
}

QString MainWindow::recordingDoneText(int keys, const QStringList& folders)
{
    const QString what = keys == 1 ? tr("1 key sample") : tr("%1 key samples").arg(keys);
    if (folders.size() == 1)
        return tr("Recording finished: %1 recorded to %2").arg(what, folders.first());
    return tr("Recording finished: %1 recorded to the projects' data folders").arg(what);
}

void MainWindow::followJob(KVjob* job)
{
    if (!job)
        return;
    // Connected after the facade's own handler, so the starter has applied
    // the result (and shown any error) before the status bar tells.
    connect(job, &KVjob::finished, this, [this, job](KVjobOutcome outcome, const QString&) {
        const QString text = jobDoneText(*job, outcome);
        if (!text.isEmpty())
            showDone(text);
    });
}

void MainWindow::recordingPassFinished(int keys, int32_t scope)
{
    QStringList folders;
    for (int i = 0; i < model.projectCount(); ++i) {
        const KVprj* project = model.project(i);
        if (scope != RecordScope::AllProjects && project != model.currentProject())
            continue;
        const QString folder = QDir::cleanPath(KVutil_toSlashPath(recordText(project->datapath, sizeof project->datapath)));
        if (!folders.contains(folder))
            folders << folder;
    }
    showDone(recordingDoneText(keys, folders));
}

void MainWindow::projectSaved(const KVprj* project)
{
    const QString file =
        KVutil_toSlashPath(KVutil_fromRecordText(KVutil_joinPath(project->folder, project->name).c_str()))
        + QStringLiteral(".KVprj");
    showDone(tr("Saved project \"%1\" to %2").arg(recordText(project->name, sizeof project->name),
                                                   QDir::cleanPath(file)));
    for (int i = 0; i < model.projectCount(); ++i) {
        if (model.project(i) == project)
            model.clearProjectModified(i);
    }
}

bool MainWindow::confirmCloseProject(int projectIndex)
{
    const KVprj* project = model.project(projectIndex);
    if (!project || !model.isProjectModified(projectIndex))
        return true;
    QString text = tr("The project \"%1\" has changes that are not saved. Do you want to save them?")
                       .arg(recordText(project->name, sizeof project->name));
    // Jobs write their files at once: Discard cannot take those back.
    const int written = model.writtenKeyCount(projectIndex);
    if (written == 1)
        text += QStringLiteral("\n\n") + tr("The sample file of 1 Key-Sample was already changed on disk and stays "
                                             "so; Discard keeps its Key-Sample settings with it.");
    else if (written > 1)
        text += QStringLiteral("\n\n") + tr("The sample files of %1 Key-Samples were already changed on disk and "
                                             "stay so; Discard keeps their Key-Sample settings with them.")
                                              .arg(written);
    const QMessageBox::StandardButton answer =
        Prompt::question(this, tr("Unsaved Changes"), text,
                         QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    // The program began to quit without questions while it was open: the
    // box was ended, not answered, and the way out keeps what it keeps.
    if (quit == QuitState::Quitting)
        return false;
    if (answer == QMessageBox::Discard) {
        // The saved file takes those keys' records, so that it agrees with
        // their files; when it cannot, nothing closes and nothing is lost.
        const KVresult kept = model.keepWrittenKeyRecords(projectIndex);
        if (kept.failed) {
            Prompt::critical(this, tr("Error"),
                             withReason(tr("The settings of the changed Key-Samples could not be written to the "
                                           "project file of \"%1\", so nothing was closed.")
                                            .arg(recordText(project->name, sizeof project->name)),
                                        kept.message.c_str()));
            return false;
        }
        return true;
    }
    if (answer == QMessageBox::Save)
        return saveProject(project);
    return false;
}

void MainWindow::updateWindowTitle()
{
    QString title = QStringLiteral("Kestrelvane 6 Pro");
    if (const KVprj* project = model.currentProject()) {
        title += QStringLiteral(" - ") + recordText(project->name, sizeof project->name);
        if (project->modified)
            title += QStringLiteral("*");
    }
    setWindowTitle(title);
}

void MainWindow::onCurrentProjectChanged(int)
{
    updateWindowTitle();
    updateMenuStates();
}

void MainWindow::onProjectRenamed()
{
    updateWindowTitle();
}

void MainWindow::onProjectModifiedChanged(int, bool)
{
    updateWindowTitle();
}

bool MainWindow::saveProjectAsWithDialog(const KVprj* project)
{
    // The chooser may give the project a new name: a busy project is refused
    // before it opens.
    if (ProgressDialog::refusedWhileBusy(this, model, model.indexOfProject(project)))
        return false;
    QString start = QDir::cleanPath(KVutil_toSlashPath(recordText(project->datapath, sizeof project->datapath)));
    if (project->datapath[0] == '\0' || !QDir(start).exists())
        start = QDir::cleanPath(dataFolder());
    // The whole name, made usable as a file name: "Flügel/Ω:日" proposes
    // "Flügel_Ω_日", not the part after the slash.
    const QString name = QString::fromUtf8(KVutil_fileNamePart(project->name).c_str());
    // The question before a file is replaced is asked below, where the name
    // has its ending whether or not it was typed.
    const QString path = Prompt::saveFileName(this, QString(), start + '/' + name, projectFileFilter(), false);
    if (path.isEmpty())
        return false;
    const QString folder = QFileInfo(path).absolutePath();
    QString newName = path;
    newName.remove(folder);
    newName.remove('\\');
    newName.remove('/');
    newName.remove(QStringLiteral(".KVprj"));
    const QString file = QDir(folder).filePath(newName + QStringLiteral(".KVprj"));
    if (QFileInfo::exists(file)
        && Prompt::question(this, tr("Overwrite Confirmation"),
                            tr("The project file \"%1\" already exists. Do you want to replace it?").arg(file),
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
               != QMessageBox::Yes)
        return false;
    // The proposal taken as it was keeps the project's own name, whatever of
    // it a file name could not hold.
    if (newName == name)
        newName = KVutil_fromRecordText(project->name, sizeof project->name);
    return saveProjectAs(project, newName, folder);
}

bool MainWindow::saveProjectAs(const KVprj* project, const QString& name, const QString& folder)
{
    QString newName = name;
    newName.replace('/', '\\');
    // The name field keeps 47 bytes: a longer name would be saved under one
    // name and kept under another.
    if (!fitsField(newName, KV_NAME_SIZE)) {
        Prompt::critical(this, tr("Error"), tr("Filename/Projectname is too long!"));
        return false;
    }
    QString targetFolder = folder;
    targetFolder.replace('/', '\\');
    if (!fitsField(targetFolder, KV_PATH_SIZE)) {
        Prompt::critical(this, tr("Error"), tr("Filepath is too long!"));
        return false;
    }
    if (!project)
        return false;
    char message[KV_MSG_SIZE] = {};
    if (!KVutil_checkFileName(newName.toUtf8().constData(), message, sizeof message)) {
        Prompt::critical(this, tr("Error"), KVutil_fromRecordText(message, sizeof message));
        return false;
    }

    const int index = model.indexOfProject(project);
    if (index < 0)
        return false;
    const QString oldName = KVutil_fromRecordText(project->name, sizeof project->name);
    const std::string nameBytes = newName.toUtf8().toStdString();
    const bool sameName = nameBytes == project->name;

    if (model.projectNameTaken(index, nameBytes)) {
        Prompt::warning(this, tr("Warning"),
                        tr("The project name %1 is already in use. Cancelling save operation!").arg(newName));
        return false;
    }
    if (!sameName) {
        if (ProgressDialog::refusedWhileBusy(this, model, index))
            return false;
        if (Prompt::question(this, tr("Save Confirmation"),
                             tr("You have chosen to save the project \"%1\" as \"%2\"!").arg(oldName, newName),
                             QMessageBox::Yes | QMessageBox::No)
            != QMessageBox::Yes)
            return false;
        // Asked before anything is written, so "No" leaves everything as it was.
        if (model.saveAsReplacesKeySamples(index, nameBytes)
            && Prompt::question(this, tr("Overwrite Confirmation"),
                                tr("Some key samples already exist with that name and will be overwritten. Do you "
                                   "want to proceed?"),
                                QMessageBox::Yes | QMessageBox::No)
                   != QMessageBox::Yes)
            return false;
    }

    const KVresult saved = model.saveProjectAs(index, nameBytes, targetFolder.toUtf8().toStdString());
    if (saved.failed) {
        Prompt::critical(this, tr("Error"),
                         withReason(tr("Sorry, the project \"%1\" could not be saved.").arg(newName),
                                    saved.message.c_str()));
        return false;
    }
    projectSaved(project);
    model.notifyProjectRenamed();
    return true;
}

// ---------------------------------------------------------------------------
// Project wizard

void MainWindow::openProjectWizard()
{
    ProjectWizardResult answers;
    // The wizard offers the MIDI ports there now.
    model.refreshMidiDeviceLists();
    if (!dialogs.projectWizard(&answers))
        return;
    const QString dataPath = KVutil_toBackslashPath(answers.dataPath);
    if (!fitsField(answers.name, KV_NAME_SIZE)) {
        Prompt::critical(this, tr("Error"), tr("Filename/Projectname is too long!"));
        return;
    }
    if (!fitsField(dataPath, KV_PATH_SIZE)) {
        Prompt::critical(this, tr("Error"), tr("Filepath is too long!"));
        return;
    }
    char message[KV_MSG_SIZE] = {};
    if (!KVutil_checkFileName(answers.name.toUtf8().constData(), message, sizeof message)) {
        Prompt::critical(this, tr("Error"), KVutil_fromRecordText(message, sizeof message));
        return;
    }
    if (model.addProject().failed)
        return;
    model.nameNewProject(model.currentProjectIndex(), answers.name.toUtf8().toStdString());
    model.setProjectDataPath(model.currentProjectIndex(), dataPath.toUtf8().toStdString(), false);

    const int layers = std::min(std::max(answers.velocityLayers, 1), 127);
    const std::string format = answers.sampleFormat.toUtf8().toStdString();
    const std::string audioIn = answers.audioInDevice.toUtf8().toStdString();
    const std::string midiOut = answers.midiOutDevice.toUtf8().toStdString();
    // Channel 1..16 and program 1..128 (0: none) as the records keep them, in range.
    const auto channel = static_cast<int16_t>(std::min(std::max(answers.midiOutChannel - 1, 0), 15));
    const bool programChange = answers.midiOutProgram > 0;
    const auto program = static_cast<int16_t>(programChange ? std::min(answers.midiOutProgram - 1, 127) : 0);
    // "128 Keys" (or any size without a range of its own) keeps 0..127.
    short lowKey = 0, highKey = 127;
    ModelValues::keyRangeOfKeyCount(answers.keyCount, &lowKey, &highKey);
    const double p = answers.loopStartPercent;

    for (int i = 0; i < layers; ++i) {
        // A full multisample list skips the layers that do not fit.
        if (model.addMultisample(false).failed)
            continue;
        const KVmsl* layer = model.currentMultisample();
        int low = 0, high = 127;
        velocityRange(i, layers, &low, &high);
        model.setLongParameter(KVparam::msl_mappingsettings_range_start, low);
        model.setLongParameter(KVparam::msl_mappingsettings_range_end, high);
        model.setShortParameter(KVparam::msl_MIDIoutAttackVelocity, static_cast<int16_t>(high));
        model.nameNewMultisample("Velocity " + std::to_string(high));
        model.setStringParameter(KVparam::msl_AudioInFormat, format);

        auto midiSettings = [&] {
            model.setShortParameter(KVparam::msl_MIDIoutChannel, channel);
            model.setShortParameter(KVparam::msl_MIDIoutProgram, program);
            model.setShortParameter(KVparam::msl_MIDIoutProgram_active, programChange ? 1 : 0);
        };
        if (answers.pluginRecording) {
            model.setStringParameter(KVparam::msl_AudioInDevice, KV_VST_PLUGIN);
            model.setStringParameter(KVparam::msl_MIDIoutDevice, KV_VST_PLUGIN);
            midiSettings();
        } else {
            model.setStringParameter(KVparam::msl_AudioInDevice, audioIn);
            const int row = answers.audioInDeviceRow;
            if (row >= 0 && row < std::min<int>(layer->AudioInChannelCount, KV_MAX_AUDIO_IN_DEVICES)) {
                model.chooseAudioInChannel(row, false, answers.audioInChannelLeft, "Left");
                model.chooseAudioInChannel(row, true, answers.audioInChannelRight, "Right");
            } else {
                model.setAudioInChannelLeft("Left");
                model.setAudioInChannelRight("Right");
            }
            midiSettings();
            model.setStringParameter(KVparam::msl_MIDIoutDevice, midiOut);
        }

        model.setShortParameter(KVparam::msl_KBrangeIn, lowKey);
        model.setShortParameter(KVparam::msl_KBrangeOut, highKey);
        model.selectKeysByStep(answers.keyStep);
        model.setDoubleParameter(KVparam::msl_recordsettings_notelength1, answers.noteLength);
        model.setDoubleParameter(KVparam::msl_recordsettings_releaselength1, answers.releaseLength);
        model.setCharParameter(KVparam::msl_recordsettings_autoloop, answers.autoLoop ? 1 : 0);
        if (answers.autoLoop) {
            // Simple, intermediate, complex.
            const double searchLength[] = {1.5, 3.0, 1.5};
            const double crossfade[] = {0.75, 25.0, 24.5};
            const int t = std::min(std::max(answers.loopTemplate, 0), 2);
            model.setDoubleParameter(KVparam::msl_recordsettings_loopsearchlength, searchLength[t]);
            model.setDoubleParameter(KVparam::msl_recordsettings_loopstart, p);
            model.setDoubleParameter(KVparam::msl_recordsettings_loopoutsearchstart, p + (100.0 - p) * 0.45);
            model.setDoubleParameter(KVparam::msl_recordsettings_xfadelength, crossfade[t]);
            model.setStringParameter(KVparam::msl_recordsettings_xfadetype, "Exponential^2");
            if (t == 2)
                model.setDoubleParameter(KVparam::msl_recordsettings_bfxfadelength, 25.0);
            model.setStringParameter(KVparam::msl_recordsettings_bfxfadetype, "Exponential^2");
        }
    }

    model.selectProject(model.currentProjectIndex(), true);
    model.selectMultisample(0, true);
    // Semi-automatic unless the wizard chose automatic or plug-in recording;
    // the recording dialog reads the flag.
    model.setSemiAutomatic(!answers.automaticRecording && !answers.pluginRecording);
    // A new project has no folder yet: its save asks where, unless the
    // program quits without questions meanwhile (it is left as Discard
    // leaves it).
    if (dialogs.record(&model, tr("Record all Multi-Samples in selected Project"), RecordScope::SelectedProject,
                       this)
            == QDialog::Accepted
        && !Prompt::nobodyAnswers())
        saveProject(model.currentProject());
}

// ---------------------------------------------------------------------------
// Preset manager

void MainWindow::openPresetManager()
{
    PresetManagerResult choice;
    // The preset manager offers the MIDI ports there now.
    model.refreshMidiDeviceLists();
    if (!dialogs.presetManager(&choice))
        return;
    if (choice.presetFile.isEmpty()) {
        Prompt::critical(this, tr("Error"),
                         tr("No preset is selected. Choose one in the list of presets, or Cancel."));
        return;
    }
    const QString presetPath = QDir::cleanPath(choice.presetsFolder + '/' + choice.presetFile);
    if (!QFileInfo(presetPath).isFile()) {
        Prompt::critical(this, tr("Error"), tr("The preset file %1 does not exist.").arg(presetPath));
        return;
    }
    const QString folder = KVutil_toBackslashPath(choice.presetsFolder);
    const QString fileName = KVutil_toBackslashPath(choice.presetFile);
    QString baseName = fileName;
    baseName.remove(QStringLiteral(".KVprj"));
    const std::string name = ModelValues::uniqueProjectName(baseName.toUtf8().toStdString());
    if (name.empty()) {
        Prompt::critical(this, tr("Error"),
                         tr("Cannot duplicate this project. There are too many projects with the same base name!"));
        return;
    }
    std::string message;
    const std::vector<int> loaded =
        model.loadProjectFiles(folder.toUtf8().toStdString(), {fileName.toUtf8().toStdString()}, true, &message);
    if (loaded.empty()) {
        Prompt::critical(this, tr("Error"),
                         tr("Could not open preset file: \n%1").arg(KVutil_fromRecordText(message.c_str())));
        return;
    }
    // Not the presets folder: a plain save must never overwrite the preset,
    // so the first save asks where.
    model.nameNewProject(model.currentProjectIndex(), name);
    if (!choice.dataPath.isEmpty())
        setDataPath(model.currentProject(), KVutil_toBackslashPath(choice.dataPath));

    // Spin boxes may hold any value; the records and the MIDI messages built
    // from them take channels 0..15 and programs 0..127.
    const auto channel = static_cast<int16_t>(std::min(std::max(choice.midiOutChannel, 0), 15));
    const auto program = static_cast<int16_t>(std::min(std::max(choice.midiOutProgram, 0), 127));
    KestrelvaneModel::LayerDevices devices;
    devices.audioIn = choice.audioInDevice.toUtf8().toStdString();
    devices.audioFormat = choice.audioFormat.toUtf8().toStdString();
    devices.midiOut = choice.midiOutDevice.toUtf8().toStdString();
    devices.midiChannel = channel;
    devices.program = program;
    devices.programActive = choice.programChangeActive;
    model.setEveryMultisampleDevices(devices);
    model.refreshKeySampleFlags(false);
    // Made from the preset and saved nowhere yet.
    model.markProjectModified(model.currentProjectIndex());
    model.selectProject(model.currentProjectIndex(), true);
    model.selectMultisample(model.currentMultisampleIndex(), true);
    model.setSelectionLevel(0);
}
