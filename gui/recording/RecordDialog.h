// The recording dialog: the widgets of a recording pass. The pass itself,
// key by key with its countdowns, captures, retakes, device checks and take
// jobs, is an engine session (kv_recording_session.h); the dialog gives it
// the options the user set, shows its log, its controls and its boxes, and
// forwards the buttons to it. The tuning oscillator and the options kept in
// the settings are the dialog's own.
//
// Modal, GUI thread only. Closing the dialog asks the session to stop; while
// a take's job runs, the job is cancelled and the dialog closes once it has
// ended: a take already written keeps its file, and its record what the
// analysis found (a loop whose search did not end is left off).
#pragma once

#include "kv_recording_session.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

namespace Ui {
class RecordDialog;
}
class KestrelvaneModel;

class RecordDialog : public QDialog, private KVrecordingView {
    Q_OBJECT
public:
    RecordDialog(KestrelvaneModel* model, const QString& title, int32_t scope, QWidget* parent = nullptr);
    ~RecordDialog() override;

    // Appends one line to the message log.
    void log(const QString& text) override;
    // True when the current take is rendered offline by the hosted plug-in.
    bool isOfflineBounce() const { return session->isOfflineBounce(); }
    // What the pass records (a RecordScope value).
    int32_t recordScope() const { return session->scope(); }

    void loadSettings();
    void saveSettings();

protected:
    // Closing while a take's job runs cancels the job and closes at its end.
    void done(int result) override;

private slots:
    void on_pushButton_startRecording_clicked();
    void on_pushButton_close_clicked();
    void on_pushButton_startCountdown_clicked();
    void on_pushButton_toggleOscillator_toggled(bool on);
    void on_doubleSpinBox_volume_valueChanged(double value);
    void on_radioButton_oscTypeSine_toggled(bool selected);
    void on_radioButton_oscTypeRect_toggled(bool selected);
    void on_radioButton_oscTypeSaw_toggled(bool selected);

signals:
    // A take's note went out from the input callback when the take held
    // `frame` frames (status with the layer's channel, key, velocity).
    void takeNoteSent(int status, int key, int velocity, int frame);
    // The pass went through to its end with `keys` takes kept.
    void passFinished(int keys);

private:
    friend class RecordDialogTester;

    // The session's view.
    KVrecordingOptions options() const override;
    void showControls(const KVrecordingControls& controls) override;
    void countdownStarted() override;
    void showError(const QString& message) override;
    void showInformation(const QString& message) override;
    void showNoSignal(const QString& message) override;
    bool askToStop(const QString& question) override;
    bool keepTake(std::string* keyName) override;
    void loopSearchStarted(KVjob* job) override;
    LoopAnswer askToWaitForLoopSearch(const QString& question) override;
    void noteSent(int status, int key, int velocity, int frame) override;
    void passWentThrough(int keys) override { emit passFinished(keys); }
    void closeView(bool accepted) override;

    int oscillatorType() const;
    void playOscillator();

    std::unique_ptr<Ui::RecordDialog> ui;
    KestrelvaneModel* model;
    QString title;
    std::unique_ptr<KVrecordingSession> session;
};
