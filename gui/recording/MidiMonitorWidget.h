// The MIDI monitor: the messages arriving at the open MIDI input port, newest
// first, so the user can check cabling, channels and controller numbers.
#pragma once

#include "MidiWindowInput.h"
#include "kv_midi.h"

#include <QDialog>

#include <memory>
#include <vector>

namespace Ui {
class MidiMonitorWidget;
}

class MidiMonitorWidget : public QDialog, public MidiInListener {
    Q_OBJECT
public:
    // The rows the list keeps; older ones drop off the bottom.
    static constexpr int maxRows = 100;

    // Listens to the MIDI input, on the GUI thread, while it lives.
    explicit MidiMonitorWidget(QWidget* parent = nullptr);
    ~MidiMonitorWidget() override;

    // MidiInListener, on the GUI thread (through the window input link).
    void onMidiMessage(std::vector<unsigned char>* message) override;

public slots:
    void onMidiIn(std::vector<unsigned char> message);
    void on_pushButton_clear_clicked();

private:
    std::unique_ptr<Ui::MidiMonitorWidget> ui;
    MidiWindowInput midiInput{this};
};
