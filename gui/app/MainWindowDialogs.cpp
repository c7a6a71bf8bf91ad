#include "MainWindowDialogs.h"

#include "AboutDialog.h"
#include "AutoDialog.h"
#include "ChangeGainDialog.h"
#include "EstimationDialog.h"
#include "ImportAudioFilesDialog.h"
#include "ImportSoundLibraryDialog.h"
#include "NormalizeDialog.h"
#include "QuickHelpDialog.h"
#include "RecordDialog.h"

MainWindowDialogs MainWindowDialogs::standard()
{
    MainWindowDialogs d;
    // Dialogs whose folders are still to come: nothing opens.
    d.projectWizard = [](ProjectWizardResult*) { return false; };
    d.presetManager = [](PresetManagerResult*) { return false; };
    d.preferences = [](KestrelvaneModel*) { return false; };
    d.instrumentCopier = [](KestrelvaneModel*) {};
    // The main window points this at its own update dialog.
    d.checkForUpdates = [] {};

    d.importSoundLibrary = [] {
        ImportSoundLibraryDialog dialog(nullptr);
        dialog.exec();
    };
    d.about = [](const QString& version) {
        AboutDialog dialog(nullptr);
        dialog.setVersion(version);
        dialog.exec();
    };
    d.keyCommands = [] {
        QuickHelpDialog dialog(nullptr);
        dialog.exec();
    };

    d.estimation = [] {
        EstimationDialog dialog(nullptr);
        dialog.exec();
    };
    d.record = [](KestrelvaneModel* model, const QString& title, int32_t scope, QWidget* parent) {
        RecordDialog dialog(model, title, scope, parent);
        return dialog.exec();
    };
    d.normalize = [](KestrelvaneModel* model, QWidget* parent) {
        NormalizeDialog dialog(model, parent);
        dialog.exec();
    };
    d.changeGain = [](KestrelvaneModel* model, QWidget* parent) {
        ChangeGainDialog dialog(model, parent);
        dialog.exec();
    };
    d.autoNoteLoop = [](KestrelvaneModel* model, QWidget* parent) {
        AutoDialog dialog(model, parent);
        dialog.exec();
    };
    d.importAudioFiles = [](KestrelvaneModel* model, QWidget* parent, int key, const QStringList& files,
                            bool importNow, bool runModal) {
        ImportAudioFilesDialog dialog(model, parent);
        if (!files.isEmpty())
            dialog.setFiles(key, files, importNow);
        if (runModal)
            dialog.exec();
    };
    return d;
}
