// The audio bridge: makes the audio streams follow the current multisample's
// input settings and the chosen output device, and carries playback reports
// and input levels from the audio threads to the GUI thread.
#pragma once

#include "KestrelvaneModel.h"
#include "KestrelvaneModelListener.h"
#include "kv_audio.h"
#include "kv_spsc_ring.h"
#include "kv_wakeup.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <cstdint>

class AudioManager : public QObject, public KestrelvaneModelListener, public AudioListener {
    Q_OBJECT
public:
    // Registers with the model and the audio engine; leaves both when destroyed.
    explicit AudioManager(KestrelvaneModel* model);
    ~AudioManager() override;

    // The stream parameters the current settings ask for.
    KVaudioparams inputParams() const;
    KVaudioparams outputParams(const KVaudioparams& input) const;
    // Opens and starts the streams unless the running ones already have these
    // parameters; false when opening or starting failed.
    bool reopenStreams(const KVaudioparams& in, const KVaudioparams& out);
    void reconfigure();

    // Whether a view that shows the input levels is visible. The level timer
    // runs only while one is, the streams are open and the levels change (or
    // a playback started from the window reports): the audio side stores only
    // a change and wakes the timer for it, so at rest, a silent input
    // included, the window's thread sleeps.
    void setLevelsShown(bool shown);

    // AudioListener (audio threads): only store what they report.
    void onInputLevels(float left, float right) override;
    void onPlaybackBegin() override;
    void onPlaybackEnd() override;
    void onPlaybackPosition(uint32_t frameIndex) override;

    // KestrelvaneModelListener (GUI thread).
    void onCurrentMultisampleChanged(int multisampleIndex) override;
    void onSamplePlayStarted(int offset) override;
    void onKeyPlayed(int key) override;
    void onAudioOutDeviceChanged(const std::string& name) override;
    void onAudioInChannelLeftChanged(const std::string& channel) override;
    void onAudioInChannelRightChanged(const std::string& channel) override;
    void onStringParameterChanged(const std::string& name, std::string oldValue,
                                  std::string newValue) override;
    // The device chosen again in the Input/Output panel: streams that lost
    // their device open again.
    void onMultisampleDevicesChanged() override;

signals:
    // The playback reports, on the GUI thread every 10 ms: each begin and end
    // in the order they came, the latest position in between.
    void startPlayback();
    void stopPlayback();
    void frameIndexChanged(unsigned int frameIndex);
    // The latest input levels (the peak of the last buffer per channel, 0 to
    // 1), on the GUI thread at most every 10 ms, when they changed and the
    // levels are shown.
    void inputLevelsChanged(float left, float right);

public slots:
    void onPlaybackStarted();
    void onPlaybackStopped();
    void onFrameIndexChanged(unsigned int frameIndex);

private slots:
    // Hands what the audio threads stored to the GUI thread.
    void deliverReports();
    // A changed level came while the level timer slept.
    void wakeLevels();

protected:
    // Whether the streams are open (tests without a server stand in for it).
    virtual bool streamsOpen() const { return streamsRunning; }
    void updateLevelTimer();

private:
    // A lost device is told to the model (the panel shows it missing, the
    // status bar names it); a returned one gets its streams opened again.
    void followDevices();
    // Opens the streams of the current settings again after a loss.
    void reconnect();

    KestrelvaneModel* model;
    // Whether the last open and start succeeded. After a failure the engine
    // holds the failed parameters, so equal parameters must not count as
    // "already running": the same choice again retries.
    bool streamsRunning = false;
    // The status line tells what a call past its limit holds.
    bool heldShown = false;
    bool levelsShown = false;
    // Set while a playback started from the window may still report its
    // position or end: the timer then runs even with the meter hidden.
    bool playbackWatched = false;
    // The last report, both floats in one word, so the audio thread neither
    // waits nor allocates and the GUI never reads half a report.
    std::atomic<uint64_t> inputLevels{0};
    std::atomic<bool> inputLevelsReported{false};
    uint64_t levelsDelivered = 0; // the last levels handed on (GUI thread)
    // Whether the levels are wanted (streams open, levels shown), and whether
    // the level timer sleeps for want of news: the first changed level then
    // wakes it through levelWakeup, once (one write, no lock: allowed on the
    // audio thread).
    std::atomic<bool> levelsWanted{false};
    std::atomic<bool> levelTimerAsleep{false};
    KVwakeup levelWakeup;
    // The latest playback position not yet handed on (kPositionReported
    // above the frame; 0: none), taken with the mark in one exchange so a
    // position is handed on once; and the begins and ends in order in a
    // lock-free single-producer, single-consumer ring (the output callback
    // writes, the timer reads). A full ring drops the event: the GUI thread has then not
    // run for dozens of playbacks.
    static constexpr uint64_t kPositionReported = uint64_t(1) << 32;
    std::atomic<uint64_t> playPosition{0};
    enum : uint8_t { kBegin = 1, kEnd = 2 };
    KVspscFixedRing<uint8_t, 64> events;
    QTimer levelTimer; // a child, so tests can follow its ticks
    // The engine's device watch wakes this thread on every change it sees;
    // the timer only looks again where nothing would tell: while a device is
    // lost (a server that returns) or a stream's device gives no notice.
    KVwakeup deviceWakeup;
    QTimer deviceTimer;
    bool devicesLost = false;
    // The server's losses announced so far: a server that goes again while
    // its devices are still away is announced again.
    unsigned serverLossesSeen = KVaudio_serverLosses();
};
