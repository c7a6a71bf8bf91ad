// The main window's editing area: the waveform view with a bar of small
// buttons under it to fit a range into the view, show or hide marker groups,
// the loop-end candidates and the loop overlay, and audition the key sample.
#pragma once

#include "KestrelvaneModelListener.h"

#include <QWidget>

class KestrelvaneModel;
class WaveformView;

namespace Ui {
class CentralWidget;
}

class CentralWidget : public QWidget, public KestrelvaneModelListener {
    Q_OBJECT

public:
    // Registers with the model; the main window hands the model to the view
    // afterwards, so this widget hears of a new key sample first.
    explicit CentralWidget(KestrelvaneModel* model, QWidget* parent = nullptr);
    ~CentralWidget() override;

    WaveformView* waveformView() const;

    void onKeySampleLoaded(const KVsample* sample) override;
    void onLoopModeChanged(int mode) override;
    void onKeyRecordChanged(int key) override;

public slots:
    // Switching a key's loop on also shows the loop markers.
    void onLoopSettingChanged(bool enabled);

private slots:
    void on_pushButton_fitToView_clicked();
    void on_pushButton_fitToViewNote_clicked();
    void on_pushButton_fitToViewLoop_clicked();
    void on_pushButton_fitToViewRelease_clicked();
    void on_pushButton_showNoteMarkers_toggled(bool checked);
    void on_pushButton_showLoopMarkers_toggled(bool checked);
    void on_pushButton_showLoopSearchMarkers_toggled(bool checked);
    void on_pushButton_showReleaseMarkers_toggled(bool checked);
    void on_pushButton_showSilenceMarkers_toggled(bool checked);
    void on_pushButton_showLoopSearchResultMarkers_toggled(bool checked);
    void on_pushButton_showLoopOverlay_toggled(bool checked);
    void on_pushButton_playAll_clicked();
    void on_pushButton_playNote_clicked();
    void on_pushButton_playLoop_clicked();
    void on_pushButton_playRelease_clicked();
    void on_pushButton_playCursor_clicked();
    void on_pushButton_stop_clicked();

private:
    // The loop groups stay hidden for a key without a loop; the buttons keep
    // the user's choice for the next key that has one.
    void updateLoopMarkerGroups(bool loopEnabled);

    Ui::CentralWidget* ui;
    KestrelvaneModel* model;
};
