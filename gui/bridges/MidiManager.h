// The MIDI bridge: owns the MIDI output for the model (every sendMidi goes out
// here), opens the chosen MIDI ports, sends a multisample's program, reset and
// controllers when it is selected, and turns incoming notes into auditions and
// incoming controllers into learnt controller values on the GUI thread.
#pragma once

#include "KestrelvaneModel.h"
#include "KestrelvaneModelListener.h"
#include "MidiWindowInput.h"
#include "kv_midi.h"

#include <QObject>
#include <QTimer>

#include <string>
#include <vector>

class MidiManager : public QObject, public KestrelvaneModelListener, public MidiInListener {
    Q_OBJECT
public:
    // Registers with the model and the MIDI layer and leaves both when
    // destroyed; the destructor also closes the MIDI input port.
    explicit MidiManager(KestrelvaneModel* model);
    ~MidiManager() override;

    // Closes the MIDI input port at once (the window's end, before what the
    // input thread reaches goes); false with the reason in the buffer.
    static bool closeInputPort(char* message, size_t size);
    // A MIDI message in words, as the monitor lists it (ASCII).
    static std::string describe(const std::vector<unsigned char>& message);

    // MidiInListener, on the GUI thread (through the window input link).
    void onMidiMessage(std::vector<unsigned char>* message) override;

    // KestrelvaneModelListener (GUI thread).
    void onCurrentMultisampleChanged(int multisampleIndex) override;
    void onMidiInDeviceChanged(const std::string& name) override;
    void onMidiControllerChanged(int controller, bool active, int value) override;
    void onSendMidi(const unsigned char* bytes, size_t length, int reserved) override;
    void onSendControllerReset() override;
    void onShortParameterChanged(const std::string& name, int16_t oldValue, int16_t newValue) override;
    void onStringParameterChanged(const std::string& name, std::string oldValue,
                                  std::string newValue) override;
    // A device chosen again in the Input/Output panel, or an audio device
    // that went away or came back: the output port opens again by name, so
    // an instrument that restarted gets its MIDI (and program) again.
    void onMultisampleDevicesChanged() override;
    void onAudioDevicesChanged() override;
    // A MIDI output port that went and is back is opened again.
    void onMidiDeviceListsChanged() override;

public slots:
    void onMidiIn(std::vector<unsigned char> message);
    void playMidiNote();

private:
    void send(std::initializer_list<unsigned char> bytes);
    void sendProgramChange();
    void sendController(int controller);
    void sendReset();
    void changeOutputPort(const std::string& name);
    void reopenOutputPort();
    void openInputPort(const std::string& name);

    KestrelvaneModel* model;
    // The output device whose port is open; empty when none is.
    std::string outputDeviceName;
    // Whether the chosen output's port was listed when last looked at.
    bool outputPortListed = false;
    // The same for the MIDI input the settings keep.
    bool inputPortListed = false;
    QTimer auditionTimer;
    int pendingNote = 0;
    MidiWindowInput midiInput{this};
};
