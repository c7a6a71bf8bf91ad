// The Input/Output dock: the devices the program plays and records with.
//
// Four choices are global: the audio output and the MIDI input (both handed to
// the model, whose bridges open them), the MIDI input channel and MIDI
// through (written straight into the settings block, where the MIDI input
// thread reads them); "Rec" switches the learning of incoming controllers.
// Three choices belong to the multisamples: the audio input, its format and
// the MIDI output. The panel shows the current project's common value of each
// and, after a confirmation, writes a new choice into every multisample of the
// project; it takes effect when a multisample is next selected.
#pragma once

#include "KestrelvaneModelListener.h"

#include <QWidget>

#include <memory>

namespace Ui {
class InputOutputWidget;
}
class KestrelvaneModel;
class QComboBox;

class InputOutputWidget : public QWidget, public KestrelvaneModelListener {
    Q_OBJECT
public:
    InputOutputWidget(KestrelvaneModel* model, QWidget* parent = nullptr);
    ~InputOutputWidget() override;

    // Fills the lists from the start-up's device tables and shows the current
    // choices; the main window calls it once.
    void initDeviceLists();
    // The audio output, MIDI input and channel kept in "Kestrelvane.ini".
    // Loading selects only entries the lists have.
    void loadSettings();
    void saveSettings();
    // Show the current project's common audio input device and format, and
    // its common MIDI output device.
    void updateAudioInCombos();
    void updateMidiOutCombo();
    // Asks whether the setting named by `words` may be overwritten in every
    // multisample of the project.
    bool confirmOverwrite(const QString& words);

    void onCurrentProjectChanged(int projectIndex) override;
    void onStringParameterChanged(const std::string& name, std::string oldValue, std::string newValue) override;
    void onAudioDevicesChanged() override;
    // The MIDI In and MIDI Out lists made again (one opened, a device come or
    // gone): the choices stay selected while their ports are there.
    void onMidiDeviceListsChanged() override;

private slots:
    // The device lists connect by name to the currentIndexChanged overload
    // that carries the entry's text (present up to Qt 5.15).
    void on_comboBox_audioOutDevice_currentIndexChanged(const QString& text);
    void on_comboBox_midiInDevice_currentIndexChanged(const QString& text);
    void on_comboBox_midiInChannel_currentIndexChanged(int index);
    void on_pushButton_enableMidiRecording_toggled(bool checked);
    void on_pushButton_enableMidiThrough_toggled(bool checked);
    void on_comboBox_audioInDevice_currentIndexChanged(const QString& text);
    void on_comboBox_audioInFormat_currentIndexChanged(const QString& text);
    void on_comboBox_midiOutDevice_currentIndexChanged(const QString& text);

private:
    enum class Field { AudioInDevice, AudioInFormat, MidiOutDevice };

    void initMidiChannelList();
    void showChannel(int channel);
    // The value all multisamples of the current project share, "-Various-"
    // when they differ; empty values at the start of the walk are passed over.
    QString commonValue(Field field) const;
    void showCommonValue(Field field);
    void chooseForAllMultisamples(Field field, const QString& text);
    QComboBox* listOf(Field field) const;
    // The current multisample's input device, which the engine lost.
    bool isLostInput(const QString& device) const;

    // The MIDI lists filled from the device tables, signals left as they are.
    void fillMidiInList();
    void fillMidiOutList();

    std::unique_ptr<Ui::InputOutputWidget> ui;
    KestrelvaneModel* model;
};
