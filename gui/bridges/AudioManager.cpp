#include "AudioManager.h"

#include "kv_init.h"
#include "kv_midi.h"
#include "kv_wav.h"

#include <cstring>

namespace {

constexpr int kLevelIntervalMs = 10;
// Where no notice comes, the device watch's flags are looked at this often.
constexpr int kDeviceIntervalMs = 500;
// The status bar's line on lost devices stands until they are back.
constexpr KestrelvaneModel::StatusState Devices = KestrelvaneModel::StatusState::Devices;

uint64_t packLevels(float left, float right)
{
    uint32_t l, r;
    std::memcpy(&l, &left, sizeof l);
    std::memcpy(&r, &right, sizeof r);
    return static_cast<uint64_t>(l) << 32 | r;
}

void unpackLevels(uint64_t levels, float* left, float* right)
{
    const uint32_t l = static_cast<uint32_t>(levels >> 32), r = static_cast<uint32_t>(levels);
    std::memcpy(left, &l, sizeof l);
    std::memcpy(right, &r, sizeof r);
}

} // namespace

AudioManager::AudioManager(KestrelvaneModel* model)
    : QObject(nullptr), model(model), levelTimer(this), deviceTimer(this)
{
    model->addListener(this);
    KVaudio_addListener(this);
    // The audio threads only store their reports; this thread's timer emits them.
    connect(this, &AudioManager::startPlayback, this, &AudioManager::onPlaybackStarted);
    connect(this, &AudioManager::stopPlayback, this, &AudioManager::onPlaybackStopped);
    connect(this, &AudioManager::frameIndexChanged, this, &AudioManager::onFrameIndexChanged);
    connect(&levelTimer, &QTimer::timeout, this, &AudioManager::deliverReports);
    levelTimer.setInterval(kLevelIntervalMs);
    levelTimer.setObjectName("levelTimer");
    connect(&levelWakeup, &KVwakeup::woken, this, &AudioManager::wakeLevels);
    connect(&deviceTimer, &QTimer::timeout, this, &AudioManager::followDevices);
    deviceTimer.setInterval(kDeviceIntervalMs);
    deviceTimer.setObjectName("deviceTimer");
    connect(&deviceWakeup, &KVwakeup::woken, this, &AudioManager::followDevices);
    KVaudio_setDeviceWakeup(&deviceWakeup);
}

AudioManager::~AudioManager()
{
    KVaudio_removeDeviceWakeup(&deviceWakeup);
    KVaudio_removeListener(this);
    model->removeListener(this);
}

// ---------------------------------------------------------------------------
// Stream parameters

namespace {

// The first device-table entry of that name: with two devices of one name,
// the channel choices belong with the device the engine finds, the first.
int inputTablePosition(const std::string& device)
{
    for (int i = 0; g_audioInDevices && i < g_audioInCount; ++i) {
        if (device == g_audioInDevices[i].name)
            return i;
    }
    return -1;
}

int32_t channelChoice(const int32_t* choices, int listIndex, int channelCount)
{
    if (listIndex >= KV_MAX_AUDIO_IN_DEVICES)
        return -1;
    const int32_t value = choices[listIndex];
    return value >= 0 && value < channelCount ? value : -1;
}

} // namespace

KVaudioparams AudioManager::inputParams() const
{
    const std::string format = model->stringParameter(KVparam::msl_AudioInFormat);
    const std::string device = model->stringParameter(KVparam::msl_AudioInDevice);
    char ignored[KV_MSG_SIZE];
    const int32_t deviceIndex = KVaudio_findInputDevice(device.c_str(), ignored);
    const int channelCount = static_cast<int>(KVaudio_getAsioInputChannelNames(deviceIndex, ignored).size());

    KVaudioparams params;
    params.deviceIndex = deviceIndex;
    const int listIndex = inputTablePosition(device);
    const KVmsl* ms = model->currentMultisample();
    if (listIndex >= 0 && ms && listIndex < ms->AudioInChannelCount) {
        params.leftChannel = channelChoice(ms->AudioInChannelL, listIndex, channelCount);
        params.rightChannel = channelChoice(ms->AudioInChannelR, listIndex, channelCount);
    }
    KVwaveformat fmt;
    KVwav_formatFromName(format.c_str(), &fmt);
    params.sampleRate = static_cast<int32_t>(fmt.nSamplesPerSec);
    params.bitsPerSample = fmt.wBitsPerSample;
    params.numberOfChannels = fmt.nChannels;
    params.latency = -1.0f;
    return params;
}

KVaudioparams AudioManager::outputParams(const KVaudioparams& input) const
{
    KVaudioparams params;
    char ignored[KV_MSG_SIZE];
    params.deviceIndex = KVaudio_findOutputDevice(model->audioOutDevice().c_str(), ignored);
    params.leftChannel = -1;
    params.rightChannel = -1;
    params.sampleRate = 44100;
    params.bitsPerSample = 16;
    params.numberOfChannels = 2;
    params.latency = -1.0f;
    if (input.sampleRate != 0) {
        params.sampleRate = input.sampleRate;
        params.bitsPerSample = input.bitsPerSample;
    }
    return params;
}

bool AudioManager::reopenStreams(const KVaudioparams& in, const KVaudioparams& out)
{
    if (streamsRunning && in == KVaudio_streamInputParams() && out == KVaudio_streamOutputParams())
        return true;
    char error[KV_MSG_SIZE];
    streamsRunning = KVaudio_openStreams(in, out, error) && KVaudio_startStreams();
    // A library call past its limit is left to return: the status line says
    // what it holds and what the user can do, until streams run again.
    const std::string held = streamsRunning ? std::string() : KVaudio_heldText();
    if (!held.empty() || heldShown)
        model->setStatusState(Devices, held);
    heldShown = !held.empty();
    wakeLevels();
    return streamsRunning;
}

void AudioManager::setLevelsShown(bool shown)
{
    levelsShown = shown;
    // A view just shown gets the levels stored while it was hidden.
    wakeLevels();
}

void AudioManager::wakeLevels()
{
    levelTimerAsleep.store(false);
    updateLevelTimer();
}

void AudioManager::updateLevelTimer()
{
    const bool levels = streamsOpen() && levelsShown;
    levelsWanted.store(levels);
    const bool wanted = (streamsOpen() && playbackWatched) || (levels && !levelTimerAsleep.load());
    if (wanted && !levelTimer.isActive())
        levelTimer.start();
    else if (!wanted)
        levelTimer.stop();
    // The devices are followed whatever is shown, and while one is lost
    // until it is back; the watch's notices need no timer.
    const bool watch = devicesLost || (streamsOpen() && !KVaudio_devicesTellTheirLoss());
    if (watch && !deviceTimer.isActive())
        deviceTimer.start();
    else if (!watch)
        deviceTimer.stop();
}

void AudioManager::reconfigure()
{
    const KVaudioparams in = inputParams();
    reopenStreams(in, outputParams(in));
}

// ---------------------------------------------------------------------------
// Audio threads

void AudioManager::onInputLevels(float left, float right)
{
    // Only a change is news: a silent or steady input reports the same peaks
    // every buffer, and the window's thread need not look at them.
    const uint64_t levels = packLevels(left, right);
    if (inputLevels.exchange(levels, std::memory_order_relaxed) == levels)
        return;
    inputLevelsReported.store(true);
    // Sequentially consistent with the timer's going to sleep: either it
    // sees this report, or this sees it asleep and wakes it.
    if (levelsWanted.load(std::memory_order_relaxed) && levelTimerAsleep.exchange(false))
        levelWakeup.wake();
}

void AudioManager::onPlaybackBegin()
{
    events.push(kBegin);
}

void AudioManager::onPlaybackEnd()
{
    events.push(kEnd);
}

// The output callback stores the position without a lock.
static_assert(std::atomic<uint64_t>::is_always_lock_free, "a position report must not lock");

void AudioManager::onPlaybackPosition(uint32_t frameIndex)
{
    playPosition.store(kPositionReported | frameIndex, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// GUI thread

void AudioManager::onPlaybackStarted()
{
    model->notifyPlayingChanged(true);
}

void AudioManager::onPlaybackStopped()
{
    model->notifyPlayingChanged(false);
}

void AudioManager::onFrameIndexChanged(unsigned int frameIndex)
{
    model->notifyPlayPosition(static_cast<int>(frameIndex));
}

void AudioManager::deliverReports()
{
    // A position comes after the begin it belongs to and before the end.
    const uint64_t reported = playPosition.exchange(0, std::memory_order_acquire);
    bool positionDue = reported != 0;
    auto deliverPosition = [&] {
        if (positionDue)
            emit frameIndexChanged(static_cast<uint32_t>(reported));
        positionDue = false;
    };
    uint8_t event = 0;
    for (uint32_t n = events.readAvailable(); n > 0 && events.pop(event); --n) {
        if (event == kBegin) {
            emit startPlayback();
            deliverPosition();
        } else {
            deliverPosition();
            emit stopPlayback();
            playbackWatched = false;
        }
    }
    deliverPosition();

    // A report can be taken together with the levels of the next one, whose
    // mark then comes after: those levels are handed on once, not again.
    bool news = false;
    if (inputLevelsReported.exchange(false)) {
        const uint64_t levels = inputLevels.load(std::memory_order_relaxed);
        news = levels != levelsDelivered;
        levelsDelivered = levels;
        if (news) {
            float left, right;
            unpackLevels(levels, &left, &right);
            emit inputLevelsChanged(left, right);
        }
    }
    if (!news && !playbackWatched) {
        // A tick without news: the timer sleeps until the audio side has a
        // changed level. A report that came in between keeps it awake.
        levelTimerAsleep.store(true);
        if (inputLevelsReported.load())
            levelTimerAsleep.store(false);
    }
    updateLevelTimer();
}

void AudioManager::followDevices()
{
    const bool lost = KVaudio_isInputLost() || KVaudio_isOutputLost() || KVaudio_isServerLost();
    const unsigned serverLosses = KVaudio_serverLosses();
    const bool serverGoneAgain = devicesLost && serverLosses != serverLossesSeen && KVaudio_isServerLost();
    if ((lost && !devicesLost) || serverGoneAgain) {
        devicesLost = true;
        serverLossesSeen = serverLosses;
        // Equal parameters must open the streams again from now on.
        streamsRunning = false;
        if (KVaudio_isServerLost()) {
            model->setStatusState(Devices, KVaudio_serverTitle(true) + " stopped.");
        } else {
            const std::string device = KVaudio_isInputLost() ? model->stringParameter(KVparam::msl_AudioInDevice)
                                                             : model->audioOutDevice();
            model->setStatusState(Devices, "The audio device \"" + device + "\" is gone.");
        }
        model->notifyAudioDevicesChanged();
        updateLevelTimer(); // the device timer runs on until the device is back
    }
    // A server that went away is looked for, and its streams opened again,
    // off this thread; so are streams that a call into the server left
    // short once that call has returned. This thread only learns the outcome.
    KVaudio_recoverServer();
    std::string failure;
    switch (KVaudio_takeRecoveryResult(&failure)) {
    case KVrecovery::Running:
        return;
    case KVrecovery::Done: {
        // The MIDI clients made again on the server, before anyone opens a
        // port on the old ones.
        KVmidi_takePreparedClients();
        streamsRunning = true;
        const bool serverWasLost = devicesLost;
        devicesLost = false;
        reconfigure(); // settings changed while the server was away
        updateLevelTimer();
        model->setStatusState(Devices, std::string());
        if (serverWasLost)
            model->notifyStatusMessage(KVaudio_serverTitle(true)
                                       + " is running again; the audio devices are connected again.");
        model->notifyAudioDevicesChanged();
        return;
    }
    case KVrecovery::Failed:
        // With no stream asked for nothing failed to connect: the server's
        // loss stays told until the recovery, run again once its late call
        // returns, brings it back.
        if (KVaudio_streamInputParams().deviceIndex < 0 && KVaudio_streamOutputParams().deviceIndex < 0)
            return;
        // A step still inside its call says so, and what to do; once it
        // returns, the recovery runs again.
        model->setStatusState(Devices, "The audio devices of " + KVaudio_serverTitle()
                                   + " could not be connected again: " + failure + "."
                                   + (KVaudio_serverCallHangs() ? " " + KVaudio_hungServerCallText() : std::string()));
        model->notifyAudioDevicesChanged();
        return;
    case KVrecovery::None:
        break;
    }
    if (devicesLost && !KVaudio_isServerLost() && KVaudio_haveLostDevicesReturned())
        reconnect();
    // A port that came or went may be a MIDI device's. Not while the server
    // is away or its recovery's clients are still to be taken: its return
    // makes the lists again.
    if (!KVaudio_isServerLost() && KVaudio_takePortsChanged())
        model->refreshMidiDeviceLists(true);
}

void AudioManager::reconnect()
{
    // The running streams' ports stay; connecting them again spares the
    // server the churn of new ones.
    if (KVaudio_reconnectPorts()) {
        streamsRunning = true;
    } else {
        reconfigure();
        if (!streamsRunning || KVaudio_isInputLost() || KVaudio_isOutputLost())
            return;
    }
    devicesLost = false;
    updateLevelTimer();
    model->setStatusState(Devices, std::string());
    model->notifyStatusMessage("The audio devices are connected again.");
    model->notifyAudioDevicesChanged();
}

void AudioManager::onMultisampleDevicesChanged()
{
    // A loss the device timer has not seen yet counts too.
    followDevices();
    if (devicesLost)
        reconnect();
    else if (!streamsRunning && model->currentMultisample())
        reconfigure();
}

void AudioManager::onSamplePlayStarted(int)
{
    playbackWatched = true;
    updateLevelTimer();
}

void AudioManager::onKeyPlayed(int)
{
    playbackWatched = true;
    updateLevelTimer();
}

void AudioManager::onCurrentMultisampleChanged(int)
{
    if (model->currentMultisample())
        reconfigure();
}

void AudioManager::onAudioOutDeviceChanged(const std::string&)
{
    reconfigure();
}

void AudioManager::onAudioInChannelLeftChanged(const std::string&)
{
    reconfigure();
}

void AudioManager::onAudioInChannelRightChanged(const std::string&)
{
    reconfigure();
}

void AudioManager::onStringParameterChanged(const std::string& name, std::string, std::string)
{
    if (KVparam_is(name, KVparam::msl_AudioInDevice) || KVparam_is(name, KVparam::msl_AudioInFormat))
        reconfigure();
}
