// The dialog in which the user confirms one export's audio format and
// processing options: the export settings word as three groups of radio
// buttons (rate, depth, channels) and four option boxes. It knows no formats:
// the export command enables the buttons a format accepts and sets a mode
// that adapts the texts to a target device.
#pragma once

#include "kv_export.h"

#include <QDialog>

#include <memory>

class QRadioButton;

namespace Ui {
class ExportSettingsDialog;
}

class ExportSettingsDialog : public QDialog {
    Q_OBJECT
public:
    // The modes the export command sets; any other value keeps the form's texts.
    enum Mode {
        MicroSampler = 1,
        VolcaSample = 2,
        Deluge = 3,
        Quantum = 4,
        ProphetX = 5,
    };

    explicit ExportSettingsDialog(QWidget* parent = nullptr);
    ~ExportSettingsDialog() override;

    void setMode(int mode);
    int mode() const { return mode_; }
    // Enables every radio button whose bit is set; never disables one.
    void setAllowedOptions(ExportSettings mask);
    // Checks the button of each group whose bit equals the word's byte of that
    // group (a byte that is no single button's bit leaves the group alone), and
    // the loop box by its bit. The other three boxes keep their state.
    void setSettings(ExportSettings word);
    // The word of the current check states; hidden and disabled controls count.
    ExportSettings settings() const;

private:
    struct Choice {
        QRadioButton* button;
        ExportSettings bit;
    };
    std::vector<Choice> choices() const;
    void showInfo(const QString& text);
    void oneLoopChoice(bool hideLevelBox);

    std::unique_ptr<Ui::ExportSettingsDialog> ui;
    int mode_ = 0;
};
