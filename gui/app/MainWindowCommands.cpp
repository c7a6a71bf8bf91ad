// The main window's reactions to the model, file drops, and the commands that
// open dialogs, record, show the tool windows and open web pages. The project
// commands are in MainWindowProjects.cpp.
#include "MainWindow.h"

#include "CentralWidgetHolder.h"
#include "ExportCommand.h"
#include "MidiMonitorWidget.h"
#include "ProgressDialog.h"
#include "Prompt.h"
#include "RecordDialog.h"
#include "VstHostWidget.h"
#include "WebPages.h"
#include "kv_filesystem.h"
#include "kv_prefs.h"

#include <QAction>
#include <QGuiApplication>
#include <QStatusBar>

#include <memory>

// ---------------------------------------------------------------------------
// Model notifications

void MainWindow::onSelectionLevelChanged(int level)
{
    centralHolder->showCentralWidget(level == 2);
    model.stopPlayback();
}

void MainWindow::onProjectAdded(int)
{
    updateMenuStates();
}

void MainWindow::onProjectRemoved(int)
{
    updateMenuStates();
}

void MainWindow::onJobRunningChanged(bool running)
{
    if (running)
        followJob(model.runningJob());
    updateMenuStates();
}

void MainWindow::onStatusMessage(const std::string& text)
{
    showDone(QString::fromStdString(text));
}

void MainWindow::onStatusStateChanged(const std::string& text)
{
    const QString was = statusState;
    statusState = QString::fromStdString(text);
    // An event's line keeps its time; the state shows once it has gone.
    const QString shown = statusBar()->currentMessage();
    if (shown.isEmpty() || shown == was)
        statusBar()->showMessage(statusState);
}

void MainWindow::onCurrentMultisampleChanged(int)
{
    updateMenuStates();
    model.stopPlayback();
}

void MainWindow::onMultisampleAdded(int)
{
    updateMenuStates();
}

void MainWindow::onMultisampleRemoved(int)
{
    updateMenuStates();
}

void MainWindow::onKeySampleLoaded(const KVsample*)
{
    model.stopPlayback();
}

void MainWindow::onUpdateInfoReceived(const QJsonObject&)
{
}

// ---------------------------------------------------------------------------
// Files dropped on a key

void MainWindow::onSampleFilesDropped(int key, const std::vector<std::string>& files)
{
    // An import onto a project another job works on: refused before any word on the files.
    if (refusedWhileBusy())
        return;
    QStringList paths;
    QString type;
    for (const std::string& file : files) {
        const QString path = KVutil_toBackslashPath(QString::fromUtf8(file.c_str()));
        const QString lower = path.toLower();
        paths << path;
        if (paths.size() == 1) {
            // The first file decides the type; ".aif" and ".aiff" are two types.
            for (const char* ending : {".aif", ".aiff", ".wav"}) {
                if (lower.endsWith(QLatin1String(ending))) {
                    type = QLatin1String(ending);
                    break;
                }
            }
            if (type.isEmpty()) {
                Prompt::information(this, tr("Info"), tr("At least one file has an unsupported format. Aborting."));
                return;
            }
        } else if (!lower.endsWith(type)) {
            Prompt::information(this, tr("Info"), tr("Please only import files of the same type at once. Aborting."));
            return;
        }
    }
    importDroppedFiles(key, paths);
}

void MainWindow::importDroppedFiles(int key, const QStringList& files)
{
    const bool control = QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier;
    dialogs.importAudioFiles(&model, this, key, files, !control, control || files.size() > 1);
}

// ---------------------------------------------------------------------------
// Dialogs

void MainWindow::openInstrumentCopier()
{
    dialogs.instrumentCopier(&model);
}

void MainWindow::openNormalizeDialog()
{
    if (refusedWhileBusy())
        return;
    dialogs.normalize(&model, this);
}

void MainWindow::openChangeGainDialog()
{
    if (refusedWhileBusy())
        return;
    dialogs.changeGain(&model, this);
}

void MainWindow::openAutoDialog()
{
    if (refusedWhileBusy())
        return;
    dialogs.autoNoteLoop(&model, this);
}

void MainWindow::openImportAudioFileDialog()
{
    if (refusedWhileBusy())
        return;
    dialogs.importAudioFiles(&model, this, 0, QStringList(), false, true);
}

void MainWindow::openImportSoundLibraryDialog()
{
    dialogs.importSoundLibrary();
}

void MainWindow::openMidiMonitor()
{
    midiMonitor->show();
    midiMonitor->raise();
}

void MainWindow::openVstHostConfig()
{
    if (vstHost->isVisible()) {
        vstHost->hide();
        return;
    }
    // Its first opening of a session stands centred over this window, with
    // the size it was left at: a position kept from another session may lie
    // on a screen that is gone or at a corner far from the work.
    if (!vstHostShown) {
        QRect frame = vstHost->frameGeometry();
        frame.moveCenter(frameGeometry().center());
        vstHost->move(frame.topLeft());
        vstHostShown = true;
    }
    vstHost->show();
}

void MainWindow::openPreferencesDialog()
{
    // The copy is taken before the dialog is built, so a cancel also undoes
    // whatever building and filling its form wrote into the block.
    const auto saved = std::make_unique<KVprefs>(g_prefs);
    // The dialog offers the MIDI ports there now.
    model.refreshMidiDeviceLists();
    if (!dialogs.preferences(&model))
        model.restoreSettings(*saved);
}

// ---------------------------------------------------------------------------
// Export

void MainWindow::exportSelectedProject()
{
    if (auto* entry = qobject_cast<QAction*>(sender()))
        exportCommand->exportSelectedProject(entry->data().value<ExportEntry>(), entry->text());
}

// ---------------------------------------------------------------------------
// Recording

void MainWindow::openEstimationDialog()
{
    dialogs.estimation(&model);
}

int MainWindow::recordedBusyProject(int32_t scope) const
{
    // A pass over every project meets the busy one wherever it stands.
    return scope == RecordScope::AllProjects ? model.projectIndexOfId(model.jobProjectId())
                                             : model.currentProjectIndex();
}

bool MainWindow::refusedWhileBusy(int projectIndex)
{
    return ProgressDialog::refusedWhileBusy(this, model, projectIndex < 0 ? model.currentProjectIndex() : projectIndex);
}

void MainWindow::record(bool semiAutomatic, const QString& title, int32_t scope)
{
    if (refusedWhileBusy(recordedBusyProject(scope)))
        return;
    // The dialog reads the flag itself; it keeps its value afterwards.
    model.setSemiAutomatic(semiAutomatic);
    dialogs.record(&model, title, scope, this);
}

void MainWindow::recordSelectedMultisample()
{
    record(false, tr("Record selected Multi-Sample"), RecordScope::SelectedMultisample);
}

void MainWindow::recordSelectedProject()
{
    record(false, tr("Record selected Project"), RecordScope::SelectedProject);
}

void MainWindow::recordAllProjects()
{
    record(false, tr("Record all Projects"), RecordScope::AllProjects);
}

void MainWindow::semiAutoRecordSelectedMultisample()
{
    record(true, tr("Record selected Multi-Sample"), RecordScope::SelectedMultisample);
}

void MainWindow::semiAutoRecordSelectedProject()
{
    record(true, tr("Record selected Project"), RecordScope::SelectedProject);
}

void MainWindow::semiAutoRecordAllProjects()
{
    record(true, tr("Record all Projects"), RecordScope::AllProjects);
}

// ---------------------------------------------------------------------------
// Help and web pages

void MainWindow::openAboutDialog()
{
    dialogs.about(version);
}

void MainWindow::openKeyCommands()
{
    dialogs.keyCommands();
}

void MainWindow::checkForUpdates()
{
    dialogs.checkForUpdates();
}

void MainWindow::openPrivacyPolicy()
{
    WebPages::open(this, WebPages::Page::PrivacyPolicy);
}

void MainWindow::openSupportWebsite()
{
    WebPages::open(this, WebPages::Page::Support);
}

void MainWindow::openManual()
{
    WebPages::open(this, WebPages::Page::Manual);
}

void MainWindow::openPremiumInstruments()
{
    WebPages::open(this, WebPages::Page::PremiumInstruments);
}

void MainWindow::openVersionHistory()
{
    WebPages::open(this, WebPages::Page::VersionHistory);
}
