#include "MainWindowDialogs.h"

#include "AboutDialog.h"
#include "EstimationDialog.h"
#include "ImportSoundLibraryDialog.h"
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
    d.normalize = [](KestrelvaneModel*, QWidget*) {};
    d.changeGain = [](KestrelvaneModel*, QWidget*) {};
    d.autoNoteLoop = [](KestrelvaneModel*, QWidget*) {};
    d.importAudioFiles = [](KestrelvaneModel*, QWidget*, int, const QStringList&, bool, bool) {};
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
    return d;
}
