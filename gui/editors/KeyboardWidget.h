// The keyboard panel of the main window's keyboard dock: key-range presets and
// spin boxes, the recording-selection tools, the playback switches and the
// MIDI panic button above the keyboard view. It turns the view's key signals
// into audition (the key's sample or the test oscillator, plus a MIDI note),
// loading a key into the editor, recording selection, deleting key samples
// while delete mode is on, and dropped files for the import. It reads and
// writes the current multisample's key range and selection directly; the
// playback switches live in the settings block, so they persist.
#pragma once

#include "KestrelvaneModelListener.h"

#include <QStringList>
#include <QWidget>

class KestrelvaneModel;
class KeyboardView;

namespace Ui {
class KeyboardWidget;
}

class KeyboardWidget : public QWidget, public KestrelvaneModelListener {
    Q_OBJECT
public:
    explicit KeyboardWidget(KestrelvaneModel* model, QWidget* parent = nullptr);
    ~KeyboardWidget() override;

    // While on, a key press deletes the key's sample file instead of playing
    // it. The main window switches it on while Backspace is held; the panel
    // itself switches it off on every real Backspace release, wherever the
    // focus is, and whenever the program stops being the active one, so it
    // never outlives the held key.
    void setDeleteMode(bool on);
    bool isDeleteMode() const { return deleteMode; }
    KeyboardView* keyboardView() const { return view; }

    void onCurrentProjectChanged(int projectIndex) override;
    void onProjectRemoved(int projectIndex) override;
    void onCurrentMultisampleChanged(int multisampleIndex) override;
    void onMultisampleRemoved(int multisampleIndex) override;
    void onKeySamplesChanged() override;
    void onKeySampleLoaded(const KVsample* sample) override;
    void onKeySampleLoading(int key, float fraction) override;
    void onKeyRecordChanged(int key) override;
    void onKeyPlayed(int key) override;
    void onSamplePlayStopped() override;

public slots:
    void playWavSample(unsigned midiNote);
    void stopWavSample(unsigned midiNote);
    void selectSample(unsigned midiNote);
    void activateSample(unsigned midiNote, bool activate);
    void deleteSample(unsigned midiNote);
    // Hands dropped files to the import: the model announces them with the
    // key under the drop (onSampleFilesDropped), and the main window imports.
    void onFilesDropped(unsigned midiNote, const QStringList files);

    void on_pushButton_sampleRange37_clicked();
    void on_pushButton_sampleRange49_clicked();
    void on_pushButton_sampleRange61_clicked();
    void on_pushButton_sampleRange76_clicked();
    void on_pushButton_sampleRange88_clicked();
    void on_pushButton_selectAllKeysInRange_clicked();
    void on_pushButton_deselectAllKeys_clicked();
    void on_pushButton_invertKeySelectionInRange_clicked();
    void on_spinBox_keyRangeStart_valueChanged(int value);
    void on_spinBox_keyRangeEnd_valueChanged(int value);
    void on_pushButton_moveSelectedKeysLeft_clicked();
    void on_pushButton_moveSelectedKeysRight_clicked();
    void on_pushButton_stepSelect_clicked();
    void on_spinBox_stepSelectInterval_valueChanged(int value);
    void on_pushButton_enableOscillator_toggled(bool checked);
    void on_pushButton_enableKeySamplePlayback_toggled(bool checked);
    void on_pushButton_enableBeepPlayback_toggled(bool checked);
    void on_pushButton_enableMidiPlayback_toggled(bool checked);
    void on_pushButton_sendPanicSignal_clicked();

protected:
    // Watches the whole application for what ends delete mode; consumes nothing.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setRangePreset(int low, int high);
    // Range spin boxes, step, view range and playback switches from the
    // current multisample and the settings block.
    void refreshFromModel();
    // Repaints the keys after a selection tool changed the records.
    void showSelection();
    void sendMidi(unsigned char status, int channel, int data1, int data2);

    Ui::KeyboardWidget* ui;
    KeyboardView* view;
    KestrelvaneModel* model;
    bool deleteMode = false;
};
