// The playback indicator while a key really plays on the JACK test server:
// at every frame the audio engine reports, Play and Play2 stand where that
// frame of the loop is, through forward and forward-backward loops.
#include "AudioManager.h"
#include "WaveformView.h"
#include "jack_bridge_fixture.h"

#include "MarkerItem.h"
#include "kv_take_landing.h"

#include <QApplication>
#include <QMetaObject>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

const char* const kFormat16 = "44.1KHz, Stereo, 16bit";

// One report of the engine with where the indicators stood right after it.
struct Step {
    int frame;
    double play;
    double play2;
    double playOpacity;
    double play2Opacity;
};

// Registered behind the view: the view has taken the report when this hears
// it, and the indicator is moved at once instead of on the next timer tick.
class IndicatorRecorder : public KestrelvaneModelListener {
public:
    explicit IndicatorRecorder(WaveformView* view) : view(view) {}
    void onPlayingChanged(bool playing) override
    {
        if (playing)
            started = true;
        else if (started)
            stopped = true;
    }
    void onPlayPositionChanged(int frame) override
    {
        if (!started || stopped)
            return; // a report of an earlier playback
        QMetaObject::invokeMethod(view, "onPlayIndicatorTimer", Qt::DirectConnection);
        MarkerItem* play = view->marker("Play");
        MarkerItem* play2 = view->marker("Play2");
        steps.push_back({frame, play->x(), play2->x(), play->opacity(), play2->opacity()});
    }
    void restart()
    {
        started = stopped = false;
        steps.clear();
    }
    // How often the reported frame went back: each time the loop wrapped.
    int wraps() const
    {
        int count = 0;
        for (size_t i = 1; i < steps.size(); ++i)
            count += steps[i].frame < steps[i - 1].frame;
        return count;
    }

    WaveformView* view;
    bool started = false;
    bool stopped = false;
    std::vector<Step> steps;
};

using WaveformJack = JackBridgeTest;

TEST_F(WaveformJack, IndicatorStandsAtTheFramesTheEnginePlaysThroughTheLoop)
{
    const std::string device = jackDevice();
    ASSERT_FALSE(device.empty());
    addProject("P", {"A"});
    setAudio(model_.currentMultisampleForEdit(), device.c_str(), kFormat16);
    setMidi(model_.currentMultisampleForEdit(), KV_NO_MIDI_OUT, 0, -1, false, {});
    const int frames = 3 * 44100;
    QByteArray data(frames * 4, '\0');
    for (int i = 0; i < frames; ++i) {
        const int16_t v = static_cast<int16_t>(8000 * std::sin(i * 0.05));
        for (int c = 0; c < 2; ++c) {
            data[4 * i + 2 * c] = static_cast<char>(v & 0xff);
            data[4 * i + 2 * c + 1] = static_cast<char>((v >> 8) & 0xff);
        }
    }
    const std::string path = KVkey_samplePath(60, model_.currentProject(), "A");
    ASSERT_TRUE(kvWriteFile(path, kvWavPcm(2, 44100, 16, data)));
    KVkey_refreshSampleFlags(false);

    AudioManager audio(&model_);
    model_.selectMultisample(0, false); // opens the streams
    WaveformView view;
    view.resize(900, 300);
    view.setModel(&model_);
    view.show();
    IndicatorRecorder recorder(&view);
    model_.addListener(&recorder); // behind the view

    for (int mode : {KV_LOOP_FORWARD, KV_LOOP_FORWARD_BACKWARD}) {
        SCOPED_TRACE(mode);
        KVmsl_key& k = model_.currentMultisampleForEdit()->keys[60];
        k.Note_In = 1000;
        k.Note_Out = 100000;
        k.Loop_In = 20000;
        k.Loop_Out = 40000;
        k.xfadeLength = 2000;
        k.bfXfadeLength = 3000;
        k.loopMode = static_cast<uint8_t>(mode);
        k.Release_In = 100000;
        k.Release_Out = 100000;
        ASSERT_TRUE(kvShowKey(model_, 60, true));

        recorder.restart();
        listener_.clear();
        model_.playLoop();
        ASSERT_TRUE(logged("onSamplePlayStarted(19000)")) << "playback did not start";
        EXPECT_TRUE(view.marker("Play")->isVisible());
        // Twice round the loop (20000 frames forward, 37000 forward-backward).
        const bool wrapped = processEventsUntil([&] { return recorder.wraps() >= 2; }, 20000);
        model_.stopPlayback();
        recorder.stopped = true;
        ASSERT_TRUE(wrapped) << recorder.steps.size() << " reports";
        // The callback only stores its position; the bridge's 10 ms timer hands
        // on the latest one per tick, so a pass gives dozens of reports, not
        // one per period of 256 frames.
        EXPECT_GE(recorder.steps.size(), 30u);
        EXPECT_FALSE(view.marker("Play")->isVisible());

        // Every report: Play and Play2 where the loop's arithmetic puts them.
        bool sawCrossfade = false;
        const double a = k.Loop_In, b = k.Loop_Out, x1 = k.xfadeLength, x2 = k.bfXfadeLength;
        const double loopEnd = mode == KV_LOOP_FORWARD ? b : 2 * b - a - x2;
        for (const Step& s : recorder.steps) {
            const double p = s.frame + k.Note_In;
            ASSERT_GE(p, a - 1) << s.frame; // started at the loop start, never before it
            ASSERT_LT(p, loopEnd + 1) << s.frame;
            const WaveformView::Indicator at = WaveformView::indicatorFor(p, a, b, x1, x2, mode, true);
            ASSERT_EQ(s.play, std::floor(at.play + 0.5)) << s.frame;
            ASSERT_NEAR(s.playOpacity, at.playOpacity, 1e-6) << s.frame;
            ASSERT_NEAR(s.play2Opacity, at.play2Opacity, 1e-6) << s.frame;
            if (at.movePlay2) {
                ASSERT_EQ(s.play2, std::floor(at.play2 + 0.5)) << s.frame;
                sawCrossfade = sawCrossfade || (s.play2Opacity > 0 && s.playOpacity > 0);
            }
        }
        EXPECT_TRUE(sawCrossfade);
    }
    model_.removeListener(&recorder);
}

} // namespace
