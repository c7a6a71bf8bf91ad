// The main window's commands. Each is connected to its menu entry; a command
// whose dialog or road is not built yet does nothing.
#include "MainWindow.h"

#include "ExportCommand.h"

#include <QAction>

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
