// The audio bridge: makes the audio streams follow the current multisample's
// input settings and the chosen output device, and carries playback reports
// from the audio threads to the model on the GUI thread.
#pragma once

#include "KestrelvaneModel.h"
#include "KestrelvaneModelListener.h"
#include "kv_audio.h"

#include <QObject>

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

    // AudioListener (audio threads): only emit.
    void onPlaybackBegin() override;
    void onPlaybackEnd() override;
    void onPlaybackPosition(uint32_t frameIndex) override;

    // KestrelvaneModelListener (GUI thread).
    void onCurrentMultisampleChanged(int multisampleIndex) override;
    void onAudioOutDeviceChanged(const std::string& name) override;
    void onAudioInChannelLeftChanged(const std::string& channel) override;
    void onAudioInChannelRightChanged(const std::string& channel) override;
    void onStringParameterChanged(const std::string& name, std::string oldValue,
                                  std::string newValue) override;

signals:
    void startPlayback();
    void stopPlayback();
    void frameIndexChanged(unsigned int frameIndex);

public slots:
    void onPlaybackStarted();
    void onPlaybackStopped();
    void onFrameIndexChanged(unsigned int frameIndex);

private:
    KestrelvaneModel* model;
    // Whether the last open and start succeeded. After a failure the engine
    // holds the failed parameters, so equal parameters must not count as
    // "already running": the same choice again retries.
    bool streamsRunning = false;
};
