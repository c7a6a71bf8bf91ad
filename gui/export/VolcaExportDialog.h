// Moves samples into a Korg volca sample through the audio output. The
// device takes its data as audio on its sync input: the dialog prepares the
// selected keys of the current multisample as a job once it shows (its
// buttons wait meanwhile), then plays one
// stream per sample (or per slot to erase) with a second between them, or one
// of the two streams beside the program that clear the device or restore
// its default samples. Nothing is written to disk.
//
// A run shows its progress in a progress dialog with the time left; a
// cancelled transfer resumes after the samples already sent when Start is
// pressed again. Entry i goes to slot i, and Erase Selected erases exactly
// the slots the selected keys are sent to.
#pragma once

#include "ProgressDialog.h"
#include "kv_audio.h"
#include "kv_export.h"
#include "kv_volca.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>

#include <atomic>
#include <memory>

namespace Ui {
class VolcaExportDialog;
}
class KestrelvaneModel;
class KVjob;

class VolcaExportDialog : public QDialog {
    Q_OBJECT
public:
    // What the running playback does.
    enum Mode { Transfer = 0, ClearAll = 1, RestoreDefault = 2, Erase = 3 };

    VolcaExportDialog(ExportSettings exportSettings, KestrelvaneModel* model, QWidget* parent = nullptr);
    ~VolcaExportDialog() override;

    // Shows the dialog and prepares the samples as a job of the facade over a
    // copy of the project, behind a progress window over the dialog. When
    // the preparation fails the user is told and the dialog closes with
    // Rejected; when it is cancelled, the same without a message.
    int exec() override;
    // Starts the preparation without showing the dialog (exec does it when
    // nobody did); preparationEnded follows.
    void prepare();
    bool isPreparing() const { return preparing; }
    bool isPrepared() const { return prepared; }
    // Closing the dialog cancels a preparation still running.
    void done(int result) override;

    // "Time left: m:ss" for a number of frames at 44.1 kHz.
    static QString timeLeftText(int64_t frames);
    // The streams that clear the device and restore its default samples, in
    // the Resources folder beside the program.
    static QString clearAllFile();
    static QString restoreDefaultFile();

    // The run as it stands, for a look from outside.
    const VolcaSampleEntry* entries() const { return samples; }
    int lastPrepared() const { return lastIndex; }
    int64_t estimatedTransferFrames() const { return transferFrames; }
    int64_t currentRunFrames() const { return runFrames; }
    QList<int> slotsToErase() const { return eraseSlots; }
    int currentStep() const { return currentIndex; }

signals:
    void preparationEnded(bool prepared);

public slots:
    void transferSample();
    void eraseSample();
    void onTimeout();

private slots:
    void on_pushButton_start_clicked();
    void on_pushButton_eraseSelected_clicked();
    void on_pushButton_clearAll_clicked();
    void on_pushButton_restoreDefault_clicked();
    void on_pushButton_close_clicked();

private:
    // The frames of the playback so far, from the output callback.
    class PlayedFrames : public AudioListener {
    public:
        void onPlaybackPosition(uint32_t frameIndex) override { frames = frameIndex; }
        std::atomic<uint32_t> frames{0};
    };

    struct Preparation;
    void preparationFinished(Preparation* preparation);
    void setButtonsEnabled(bool on);
    void resetRunState();
    void startProgress(const QString& title);
    // Plays 44.1 kHz stereo 16-bit data; the reason when it cannot.
    bool play(const uint8_t* data, int32_t bytes, QString* reason);
    // Encodes entry's sample (an erase request without one) for the slot and
    // plays it; the run ends with a box when that fails.
    void playStream(const VolcaSampleEntry* entry, int slot, Mode playMode);
    // The progress bar at `elapsed` frames of the run, the title naming the
    // stream of a transfer or erase.
    void showRunProgress(int64_t elapsed);
    void playResource(const QString& path, Mode playMode, const QString& title);
    // The stream has ended or the run stops: the timer and the buffer go.
    void stopStream();
    void pauseThen(int pauseFrames);
    void endRun();

    std::unique_ptr<Ui::VolcaExportDialog> ui;
    ExportSettings exportSettings;
    KestrelvaneModel* model;
    VolcaSampleEntry samples[KV_VOLCA_ENTRIES];
    bool prepared = false;
    bool preparationStarted = false;
    bool preparing = false;
    QPointer<KVjob> preparationJob;
    ClosingAfterJob closing;
    int lastIndex = -1;
    int64_t transferFrames = 1;
    Mode mode = Transfer;
    QList<int> eraseSlots;
    int currentIndex = 0;
    int64_t currentFrames = 1;
    int64_t runFrames = 1;
    int64_t elapsedFrames = 0;
    uint8_t* streamBuffer = nullptr;
    QProgressDialog progress;
    QTimer timer;
    // The second between two streams; its frames count as elapsed once over.
    QTimer pause;
    int64_t pauseFrames = 0;
    PlayedFrames played;
};
