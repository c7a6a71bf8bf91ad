#include "MainWindowDialogs.h"

#include "AutoDialog.h"
#include "ChangeGainDialog.h"
#include "EstimationDialog.h"
#include "ImportAudioFilesDialog.h"
#include "NormalizeDialog.h"
#include "RecordDialog.h"

MainWindowDialogs MainWindowDialogs::standard()
{
    MainWindowDialogs d;
    // Dialogs whose folders are still to come: nothing opens.
    d.projectWizard = [](ProjectWizardResult*) { return false; };
    d.presetManager = [](PresetManagerResult*) { return false; };
    d.preferences = [](KestrelvaneModel*) { return false; };
    d.instrumentCopier = [](KestrelvaneModel*) {};
    d.importSoundLibrary = [] {};
    d.about = [](const QString&) {};
    d.keyCommands = [] {};
    d.checkForUpdates = [] {};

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
