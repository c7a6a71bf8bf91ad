#include "MainWindowDialogs.h"

#include "EstimationDialog.h"
#include "RecordDialog.h"

MainWindowDialogs MainWindowDialogs::standard()
{
    MainWindowDialogs d;
    // Dialogs whose folders are still to come: nothing opens.
    d.projectWizard = [](ProjectWizardResult*) { return false; };
    d.presetManager = [](PresetManagerResult*) { return false; };
    d.preferences = [](KestrelvaneModel*) { return false; };
    d.instrumentCopier = [](KestrelvaneModel*) {};
    d.normalize = [](KestrelvaneModel*, QWidget*) {};
    d.changeGain = [](KestrelvaneModel*, QWidget*) {};
    d.autoNoteLoop = [](KestrelvaneModel*, QWidget*) {};
    d.importAudioFiles = [](KestrelvaneModel*, QWidget*, int, const QStringList&, bool, bool) {};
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
    return d;
}
