// The preferences: the settings block's data path, the defaults every new
// multisample copies (MIDI output, audio input, recording, loop search and
// crossfades) and a few program options. Bound widgets write into the block
// the moment the user changes them; the caller keeps a copy of the block to
// put back on Cancel, and the main window writes the settings file when it
// closes. Two options live in "Kestrelvane.ini" and are written on OK only.
#pragma once

#include "ParameterWidget.h"

#include <QDialog>

#include <memory>

namespace Ui {
class PreferencesDialog;
}

class KestrelvaneModel;
struct KVprefs;

class PreferencesDialog : public QDialog {
    Q_OBJECT
public:
    PreferencesDialog(KestrelvaneModel* model, QWidget* parent = nullptr);
    ~PreferencesDialog() override;

    // Fills the form from the block (values outside a widget's range come
    // back clamped) and the two ini options; nothing without a block.
    void loadPreferences(KVprefs* prefs);
    // Writes the two ini options from their check boxes.
    void saveIniSettings();

public slots:
    void on_pushButton_browseDatapath_clicked();
    void on_pushButton_browseTempDir_clicked();
    void on_pushButton_browseSampleEditor_clicked();
    // The three paths are copied into the block here, in its backslash form.
    void on_lineEdit_string_prefs_datapath_textChanged(const QString& text);
    void on_lineEdit_string_prefs_TempDir_textChanged(const QString& text);
    void on_lineEdit_string_prefs_SampleEditor_textChanged(const QString& text);
    // Written by saveIniSettings only.
    void on_checkBox_showUpdateNotifications_toggled(bool on);
    void on_checkBox_showWarningOnQuit_toggled(bool on);

private:
    std::unique_ptr<Ui::PreferencesDialog> ui;
    ParameterWidget parameters;
};
