// The main window's commands. Each is connected to its menu entry; a command
// whose dialog or road is not built yet does nothing.
#include "MainWindow.h"

#include "ExportCommand.h"
#include "Prompt.h"
#include "kv_filesystem.h"

#include <QAction>
#include <QApplication>

// ---------------------------------------------------------------------------
// Project files

void MainWindow::openProjectFromDialog()
{
}

void MainWindow::loadStartupProjects()
{
}

void MainWindow::saveSelectedProject()
{
}

void MainWindow::saveSelectedProjectAs()
{
}

void MainWindow::saveAllProjects()
{
}

// ---------------------------------------------------------------------------
// Wizard and presets

void MainWindow::openPresetManager()
{
}

void MainWindow::openProjectWizard()
{
}

// ---------------------------------------------------------------------------
// Dialogs

void MainWindow::openInstrumentCopier()
{
}

void MainWindow::openNormalizeDialog()
{
}

void MainWindow::openChangeGainDialog()
{
}

void MainWindow::openAutoDialog()
{
}

void MainWindow::openImportAudioFileDialog()
{
}

void MainWindow::openImportSoundLibraryDialog()
{
}

void MainWindow::onSampleFilesDropped(int key, const std::vector<std::string>& files)
{
    if (files.empty())
        return;
    QStringList paths;
    for (const std::string& file : files)
        paths << KVutil_toBackslashPath(QString::fromStdString(file));
    // All files of one type, and a type the import reads.
    QString ending;
    for (const char* candidate : {".aif", ".aiff", ".wav"}) {
        if (paths.first().toLower().endsWith(QLatin1String(candidate))) {
            ending = QLatin1String(candidate);
            break;
        }
    }
    if (ending.isEmpty()) {
        Prompt::information(this, tr("Info"), tr("At least one file has an unsupported format. Aborting."));
        return;
    }
    for (const QString& path : paths) {
        if (!path.toLower().endsWith(ending)) {
            Prompt::information(this, tr("Info"), tr("Please only import files of the same type at once. Aborting."));
            return;
        }
    }
    const bool importNow = !(QApplication::keyboardModifiers() & Qt::ControlModifier);
    emit importDroppedFiles(key, paths, importNow);
}

void MainWindow::openMidiMonitor()
{
}

void MainWindow::openVstHostConfig()
{
}

void MainWindow::openPreferencesDialog()
{
}

// ---------------------------------------------------------------------------
// Export

void MainWindow::exportSelectedProject()
{
    if (auto* entry = qobject_cast<QAction*>(sender()))
        exportCommand->exportSelectedProject(entry->text());
}

// ---------------------------------------------------------------------------
// Recording

void MainWindow::openEstimationDialog()
{
}

void MainWindow::recordSelectedMultisample()
{
}

void MainWindow::recordSelectedProject()
{
}

void MainWindow::recordAllProjects()
{
}

void MainWindow::semiAutoRecordSelectedMultisample()
{
}

void MainWindow::semiAutoRecordSelectedProject()
{
}

void MainWindow::semiAutoRecordAllProjects()
{
}

// ---------------------------------------------------------------------------
// Help and web pages

void MainWindow::openAboutDialog()
{
}

void MainWindow::openPrivacyPolicy()
{
}

void MainWindow::checkForUpdates()
{
}

void MainWindow::openSupportWebsite()
{
}

void MainWindow::openManual()
{
}

void MainWindow::openPremiumInstruments()
{
}

void MainWindow::openVersionHistory()
{
}

void MainWindow::openKeyCommands()
{
}
