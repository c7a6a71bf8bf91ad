// The MIDI monitor: the messages arriving at the open MIDI input port, newest
// first, so the user can check cabling, channels and controller numbers.
#pragma once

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

    // Registers with the MIDI layer for good: the window has to live as long
    // as MIDI input can arrive (the MIDI bridge closes the input first).
    explicit MidiMonitorWidget(QWidget* parent = nullptr);
    ~MidiMonitorWidget() override;

    // RtMidi's input thread: copies and emits, nothing else.
    void onMidiMessage(std::vector<unsigned char>* message) override;

signals:
    void midiIn(std::vector<unsigned char> message);

public slots:
    void onMidiIn(std::vector<unsigned char> message);
    void on_pushButton_clear_clicked();

private:
    std::unique_ptr<Ui::MidiMonitorWidget> ui;
};
