/*
 * Supplies the working dialogs behind the main window's commands. Each entry keeps its dialog on
 * the stack, so the dialog is gone when the call returns, and results leave through the model, the
 * settings block, a result struct or the return value. The caller acts on a returned refusal
 * itself.
 */
#include "MainWindowDialogs.h"

#include "AboutDialog.h"
#include "AutoDialog.h"
#include "ChangeGainDialog.h"
#include "EstimationDialog.h"
#include "ImportAudioFilesDialog.h"
#include "ImportSoundLibraryDialog.h"
#include "InstrumentCopierDialog.h"
#include "MainWindow.h"
#include "NormalizeDialog.h"
#include "PreferencesDialog.h"
#include "PresetManagerDialog.h"
#include "ProjectWizard.h"
#include "QuickHelpDialog.h"
#include "RecordDialog.h"
#include "kv_prefs.h"

MainWindowDialogs MainWindowDialogs::standard()
{
    // Calling an empty std::function throws, so every entry gets a body here, even one that does
    // nothing.
    MainWindowDialogs d;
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
    // The result is written only on acceptance; after a cancel the caller's struct is untouched.
    d.projectWizard = [](ProjectWizardResult* result) {
        ProjectWizard wizard(nullptr);
        if (wizard.exec() != QDialog::Accepted)
            return false;
        *result = wizard.result();
        return true;
    };
    d.presetManager = [](PresetManagerResult* result) {
        PresetManagerDialog dialog(nullptr);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        *result = dialog.result();
        return true;
    };
    d.preferences = [](KestrelvaneModel* model) {
        PreferencesDialog dialog(model, nullptr);
        // The form works on the live settings block. On false, openPreferencesDialog puts back the
        // copy it took beforehand.
        dialog.loadPreferences(&g_prefs);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        dialog.saveIniSettings();
        return true;
    };
    d.instrumentCopier = [](KestrelvaneModel* model) {
        InstrumentCopierDialog dialog(model, nullptr);
        dialog.exec();
    };
    d.estimation = [](KestrelvaneModel* model) {
        EstimationDialog dialog(model, nullptr);
        dialog.exec();
    };
    d.record = [](KestrelvaneModel* model, const QString& title, int32_t scope, QWidget* parent) {
        RecordDialog dialog(model, title, scope, parent);
        // Connected before exec(), because passes end while the dialog runs. With any other parent
        // the cast gives null and recording goes on without the status text.
        if (auto* window = qobject_cast<MainWindow*>(parent))
            QObject::connect(&dialog, &RecordDialog::passFinished, window,
                             [window, scope](int keys) { window->recordingPassFinished(keys, scope); });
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
        // One file dropped without Ctrl comes with importNow true and runModal false: setFiles
        // must finish the import itself, as the dialog is destroyed unshown. The menu passes no
        // files, so its key 0 is ignored.
        ImportAudioFilesDialog dialog(model, parent);
        if (!files.isEmpty())
            dialog.setFiles(key, files, importNow);
        if (runModal)
            dialog.exec();
    };
    return d;
}
