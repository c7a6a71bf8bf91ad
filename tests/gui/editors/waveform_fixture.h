// The waveform view over the real model facade: a project in a temporary data
// folder, generated WAV files as key samples, and helpers to press, drag and
// read the view the way a user's mouse would.
#pragma once

#include "facade_fixture.h"

#include "MarkerItem.h"
#include "ResultMarkerItem.h"
#include "WaveformItem.h"
#include "WaveformView.h"
#include "kv_take_landing.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>

#include <cmath>
#include <functional>
#include <memory>

// Sample value of channel 0 or 1 at a frame, full scale +-1.
using KVtone = std::function<double(int channel, int frame)>;

// A decaying stereo tone: a sine on the left, a slower one on the right.
inline double kvDecayingTone(int channel, int frame)
{
    const double t = frame / 44100.0;
    const double envelope = std::exp(-t * 1.5);
    const double frequency = channel == 0 ? 220.0 : 110.0;
    return 0.9 * envelope * std::sin(2.0 * M_PI * frequency * t);
}

// Little-endian PCM bytes of `frames` frames of `channels` channels.
inline QByteArray kvPcm(int channels, int bits, int frames, const KVtone& tone)
{
    const int bytes = bits / 8;
    QByteArray data(frames * channels * bytes, '\0');
    char* p = data.data();
    const double full = bits == 24 ? 8388607.0 : 32767.0;
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            const long v = std::lround(std::clamp(tone(c, f), -1.0, 1.0) * full);
            for (int b = 0; b < bytes; ++b)
                *p++ = static_cast<char>((v >> (8 * b)) & 0xff);
        }
    }
    return data;
}

class WaveformTest : public FacadeTest {
public:
    void SetUp() override
    {
        FacadeTest::SetUp();
        addProject("Waveform", {"Layer 1"});
        if (!standaloneView())
            return;
        view = std::make_unique<WaveformView>();
        view->resize(1000, 400);
        view->setModel(&model_);
        view->show();
        QApplication::processEvents();
    }
    // Fixtures that build the view inside another widget say no.
    virtual bool standaloneView() const { return true; }
    void TearDown() override
    {
        view.reset();
        FacadeTest::TearDown();
    }

    // A WAV file for a key of the current multisample.
    void writeWav(int key, int channels, int bits, int frames, const KVtone& tone = kvDecayingTone)
    {
        const std::string path =
            KVkey_samplePath(key, model_.currentProject(), model_.currentMultisample()->name);
        ASSERT_TRUE(kvWriteFile(path, kvWavPcm(channels, 44100, bits, kvPcm(channels, bits, frames, tone))));
        KVkey_refreshSampleFlags(false);
    }
    KVmsl_key& keyRecord(int key) { return model_.currentMultisampleForEdit()->keys[key]; }

    // A stereo key with a note, a forward loop with its crossfade, a release,
    // a silence window and a loop-search window, loaded into the view.
    void loadLoopedKey(int key = 60, int frames = 44100, int loopMode = KV_LOOP_FORWARD)
    {
        writeWav(key, 2, 16, frames);
        KVmsl_key& k = keyRecord(key);
        k.Silence_In = 100;
        k.Silence_Out = 900;
        k.Note_In = 1000;
        k.Note_Out = 40000;
        k.Loop_In = 10000;
        k.Loop_Out = 30000;
        k.xfadeLength = 2000;
        k.bfXfadeLength = 3000;
        k.loopMode = static_cast<uint8_t>(loopMode);
        k.LoopSearch_In = 25000;
        k.LoopSearch_Out = 35000;
        k.LoopSearch_Len = 500;
        k.Release_In = 40000;
        k.Release_Out = 43000;
        k.releaseEnabled = 1;
        k.Cursor = 5000;
        for (int i = 0; i < KV_LOOP_CANDIDATES; ++i)
            k.loopOutCandidates[i] = -1;
        ASSERT_TRUE(kvShowKey(model_, key, true));
        model_.currentProjectForEdit()->modified = 0;
        listener_.clear();
    }

    MarkerItem* marker(const char* name) const { return view->marker(QString::fromLatin1(name)); }
    double markerX(const char* name) const { return marker(name)->x(); }

    // Paints the viewport once, so the markers know where their labels are.
    void paint() { view->viewport()->grab(); }

    QPoint viewportPointOf(double sceneX, double sceneY = 0.0) const
    {
        return view->mapFromScene(QPointF(sceneX, sceneY));
    }
    QPoint labelCentre(const char* name)
    {
        paint();
        MarkerItem* m = marker(name);
        return view->mapFromScene(m->mapToScene(m->labelRectangle().center()));
    }

    // Mouse events with explicit buttons, as a real pointer sends them.
    void mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget* vp = view->viewport();
        QMouseEvent event(type, QPointF(at), QPointF(vp->mapToGlobal(at)), button, buttons, modifiers);
        QApplication::sendEvent(vp, &event);
    }
    void press(QPoint at, Qt::MouseButton button, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        mouse(QEvent::MouseButtonPress, at, button, button, modifiers);
    }
    void moveTo(QPoint at, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        mouse(QEvent::MouseMove, at, Qt::NoButton, buttons, modifiers);
    }
    void release(QPoint at, Qt::MouseButton button, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        mouse(QEvent::MouseButtonRelease, at, button, Qt::NoButton, modifiers);
    }
    // Press, a few moves and release.
    void drag(QPoint from, QPoint to, Qt::MouseButton button, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
              int steps = 4)
    {
        press(from, button, modifiers);
        for (int i = 1; i <= steps; ++i)
            moveTo(from + (to - from) * i / steps, button, modifiers);
        release(to, button, modifiers);
    }
    void key(QEvent::Type type, int keyCode, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent event(type, keyCode, modifiers);
        QApplication::sendEvent(view.get(), &event);
    }

    std::unique_ptr<WaveformView> view;
};
