// One row of the "Midi CC" page: a controller with its on/off button and
// value, or a controller 0..31 together with its LSB partner 32..63.
#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class MidiControllerWidget;
}

class MidiControllerWidget : public QWidget {
    Q_OBJECT
public:
    // The name of controller 0..120 (at most 23 characters); "" outside.
    static const char* controllerName(int controller);

    // A single row edits `controller` alone; a pair row edits `controller`
    // (0..31) with its LSB partner controller + 32.
    MidiControllerWidget(const QString& name, int controller, bool single, QWidget* parent = nullptr);
    ~MidiControllerWidget() override;

    int controller() const { return controllerNumber; }
    bool isSingle() const { return single; }

    // Set one control without emitting anything.
    void setMsbActive(bool active);
    void setMsbValue(int value);
    void setLsbActive(bool active);
    void setLsbValue(int value);
    // True while the "MSB" or the "LSB" button is on.
    bool isActive() const;
    // Every value to 0 and every button off, emitting each actual change.
    void clearValues();

signals:
    void msbChanged(int controller, bool enabled, int value);
    void lsbChanged(int controller, bool enabled, int value);

public slots:
    void on_spinBox_msb_valueChanged(int value);
    void on_pushButton_msb_toggled(bool state);
    void on_spinBox_lsb_valueChanged(int value);
    void on_pushButton_lsb_toggled(bool state);

private:
    std::unique_ptr<Ui::MidiControllerWidget> ui;
    bool single;
    int controllerNumber;
};
