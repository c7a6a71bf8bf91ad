// The dialogs of other folders that the main window's commands open, each
// behind one function that builds the dialog, runs it modally and destroys it.
// The main window holds one set (MainWindow::dialogs); tests put doubles in
// its place, and a dialog's own folder fills in its entry in standard() once
// the dialog exists. Until then an entry does nothing and reports a cancel.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

class KestrelvaneModel;
class QWidget;
struct PresetManagerResult;
struct ProjectWizardResult;

struct MainWindowDialogs {
    // ProjectWizard without parent; true with its answers when it was finished.
    std::function<bool(ProjectWizardResult* result)> projectWizard;
    // PresetManagerDialog without parent; true with the choice when accepted.
    std::function<bool(PresetManagerResult* result)> presetManager;
    // PreferencesDialog (model, no parent): loadPreferences with the settings
    // block, run; when accepted saveIniSettings. True when accepted.
    std::function<bool(KestrelvaneModel* model)> preferences;
    // InstrumentCopierDialog (model, no parent).
    std::function<void(KestrelvaneModel* model)> instrumentCopier;
    // NormalizeDialog, ChangeGainDialog, AutoDialog (model, parent).
    std::function<void(KestrelvaneModel* model, QWidget* parent)> normalize;
    std::function<void(KestrelvaneModel* model, QWidget* parent)> changeGain;
    std::function<void(KestrelvaneModel* model, QWidget* parent)> autoNoteLoop;
    // ImportAudioFilesDialog (model, parent). With files: setFiles(key, files,
    // importNow) first; the dialog runs modally only when runModal is set.
    std::function<void(KestrelvaneModel* model, QWidget* parent, int key, const QStringList& files, bool importNow,
                       bool runModal)>
        importAudioFiles;
    // ImportSoundLibraryDialog without parent.
    std::function<void()> importSoundLibrary;
    // EstimationDialog (model, no parent).
    std::function<void(KestrelvaneModel* model)> estimation;
    // RecordDialog (model, title, scope, parent); returns its result (1 accepted).
    std::function<int(KestrelvaneModel* model, const QString& title, int32_t scope, QWidget* parent)> record;
    // AboutDialog without parent, given the version text.
    std::function<void(const QString& version)> about;
    // QuickHelpDialog without parent.
    std::function<void()> keyCommands;
    // The main window's update dialog: UpdateServiceDialog::checkNow.
    std::function<void()> checkForUpdates;

    // The program's own dialogs.
    static MainWindowDialogs standard();
};
