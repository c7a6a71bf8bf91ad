// The Peak Meter dock: the audio input's peak level as two bars (left, right)
// on a decibel scale from -72 dB to 0 dB, and the name of the current
// multisample's audio input below them.
//
// Levels arrive from the audio bridge on the GUI thread; the panel never
// touches the audio threads. A 10 ms timer turns the last reported peaks into
// bar lengths: a bar rises at once to a louder peak and falls by 0.01 a tick
// (72 dB a second). The bars are repainted at most at the screen's rate. The
// timer runs only while the meter is visible and new levels arrive or a bar
// still moves: at rest, zero levels included, it sleeps.
#pragma once

#include "KestrelvaneModelListener.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace Ui {
class PeakLevelWidget;
}
class KestrelvaneModel;
class QLabel;
class RenderArea;

class PeakLevelWidget : public QWidget, public KestrelvaneModelListener {
    Q_OBJECT
public:
    PeakLevelWidget(KestrelvaneModel* model, QWidget* parent = nullptr);
    ~PeakLevelWidget() override;

    // The bar length for a peak (linear, 0 to 1) when the bar stands at
    // `current`: the peak's level in dB over 72 dB plus 1 when that is higher,
    // else `current` fallen by one tick's step (never below 0).
    static float nextLevel(float current, float peak);

    // Both bars to 0 at once.
    void refreshDisplay();
    RenderArea* leftBar() const { return bars[0]; }
    RenderArea* rightBar() const { return bars[1]; }
    QString deviceText() const;
    QTimer* updateTimer() { return &timer; }

    void onCurrentMultisampleChanged(int multisampleIndex) override;
    void onStringParameterChanged(const std::string& name, std::string oldValue, std::string newValue) override;
    // An input that went away (its device, its server) reports nothing more:
    // the bars fall to silence.
    void onAudioDevicesChanged() override;

signals:
    void changePeakLevel(float left, float right);
    // The meter was shown or hidden (the audio bridge delivers levels only
    // while it is shown).
    void shownChanged(bool shown);

public slots:
    // A level report: the peak of the input's last buffer per channel.
    // Replaces the stored peaks; reading them does not clear them. A report
    // equal to the stored peaks changes nothing and starts no tick.
    void onInputLevels(float left, float right);
    void onUpdateTimer();
    // Sets the bars to these levels directly.
    void onPeakLevelChanged(float left, float right);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void showDevice(const QString& name);
    // The peaks to silence; the bars fall to it at their rate.
    void fallToSilence();
    void requestRepaint(bool changed);

    std::unique_ptr<Ui::PeakLevelWidget> ui;
    KestrelvaneModel* model;
    float peakLeft = 0.0f;
    float peakRight = 0.0f;
    // A report arrived since the last tick.
    bool reported = false;
    QTimer timer;
    RenderArea* bars[2] = {};
    QLabel* deviceLabel = nullptr;
    // Repaints follow the levels at most once per screen frame.
    QElapsedTimer sinceRepaint;
    bool repaintPending = false;
};
