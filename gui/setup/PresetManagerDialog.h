// The preset manager: lists the preset projects of the presets folder with
// their descriptions and collects the data path, devices, format, MIDI
// channel and program a new project made from the chosen preset gets. It
// loads nothing itself; the main window does that with the result.
#pragma once

#include "PresetManagerResult.h"

#include <QDialog>

#include <memory>

namespace Ui {
class PresetManagerDialog;
}

class PresetManagerDialog : public QDialog {
    Q_OBJECT
public:
    explicit PresetManagerDialog(QWidget* parent = nullptr);
    ~PresetManagerDialog() override;

    // The choice as the form stands.
    PresetManagerResult result() const;
    // "Data/Presets" in the data folder.
    static QString presetsFolder();

public slots:
    // Shows the selected preset's description, or that it has none.
    void on_listWidget_presets_itemSelectionChanged();
    void on_pushButton_browseDataPath_clicked();

private:
    std::unique_ptr<Ui::PresetManagerDialog> ui;
    QString folder;
};
