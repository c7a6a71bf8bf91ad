// The waveform view at rest: once a take is shown and painted, the event loop
// brings no paint until something it shows changes; each change a user makes
// (zoom, scroll, a marker, the cursor, the view's size, playback) paints.
#include "waveform_fixture.h"

#include "kv_job.h"
#include "kv_paint_counter.h"
#include "kv_screenshot.h"
#include "kv_take_landing.h"

#include <functional>

namespace {

class WaveformRest : public WaveformTest {
public:
    // Paints queued by what came before are delivered; the count starts after.
    void settle(KVpaintCounter& counter)
    {
        for (int i = 0; i < 10; ++i)
            QApplication::processEvents();
        counter.count = 0;
    }
    // Runs the event loop until a paint came; false after a generous limit.
    static bool paintCame(const KVpaintCounter& counter)
    {
        for (int waited = 0; counter.count == 0 && waited < 20000; waited += 5)
            QTest::qWait(5);
        return counter.count > 0;
    }
    // The count of paints over two seconds of event loop without input.
    int paintsWhileIdle(KVpaintCounter& counter)
    {
        counter.count = 0;
        QTest::qWait(2000);
        return counter.count;
    }
};

} // namespace

TEST_F(WaveformRest, AShownTakeBringsNoPaintUntilSomethingShownChanges)
{
    KVpaintCounter counter(view->viewport());
    loadLoopedKey();
    view->setMarkerGroupVisible("Cursor", true);
    view->setResultMarkersVisible(true);
    view->setLoopOverlayVisible(true);
    ASSERT_TRUE(paintCame(counter));
    settle(counter);
    ASSERT_TRUE(view->areWaveformsVisible());
    EXPECT_EQ(paintsWhileIdle(counter), 0) << "the take shown and nothing happening";

    const struct {
        const char* what;
        std::function<void()> act;
    } changes[] = {
        {"zoom by a right drag", [&] {
             drag(viewportPointOf(20000), viewportPointOf(20000) + QPoint(60, 0), Qt::RightButton);
         }},
        {"scroll by a left drag", [&] {
             drag(viewportPointOf(15000, 0) + QPoint(0, 150), viewportPointOf(15000, 0) + QPoint(-80, 150),
                  Qt::LeftButton);
         }},
        {"the loop end dragged by its label", [&] {
             const QPoint label = labelCentre("Loop_Out");
             drag(label, label + QPoint(-20, 0), Qt::LeftButton);
         }},
        {"the cursor moved into view", [&] { marker("Cursor")->setPos(view->visibleSceneRect().center().x(), 0); }},
        {"the view resized", [&] { view->resize(900, 380); }},
        {"fit to the loop", [&] { view->fitToView(2); }},
        {"playback started", [&] { view->onSamplePlayStarted(0); }},
        {"the playback position moved", [&] { view->onPlayPositionChanged(8000); }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        settle(counter);
        change.act();
        EXPECT_TRUE(paintCame(counter));
    }

    // Stopped again, it rests again.
    view->onSamplePlayStopped();
    settle(counter);
    EXPECT_EQ(paintsWhileIdle(counter), 0) << "after the changes and playback";
}

TEST_F(WaveformRest, ALongTakeSaysItIsLoadingUntilItIsShown)
{
    // Twenty minutes of 8-bit mono: notes struck every five seconds, decaying.
    const int frames = 20 * 60 * 44100;
    QByteArray data(frames, '\0');
    for (int f = 0; f < frames; ++f) {
        const double level = 0.9 * std::exp(-(f % (5 * 44100)) / 44100.0);
        data[f] = static_cast<char>(128 + std::lround(127.0 * level * ((f / 100) % 2 ? 1 : -1) * ((f % 100) / 100.0)));
    }
    const std::string path = KVkey_samplePath(60, model_.currentProject(), model_.currentMultisample()->name);
    ASSERT_TRUE(kvWriteFile(path, kvWavPcm(1, 44100, 8, data)));
    data.clear();
    KVkey_refreshSampleFlags(false);

    // Looked at while the read stands at its first piece.
    QString loading;
    bool waveformsWhileLoading = true;
    int inkWhileLoading = 0;
    KVjob::setReportObserver([&](KVjob*, float fraction, const QString&) {
        if (!loading.isEmpty() || fraction <= 0.0f)
            return;
        loading = view->loadingKeyText();
        waveformsWhileLoading = view->areWaveformsVisible();
        const QImage shot = view->viewport()->grab().toImage();
        const QRgb background = shot.pixel(0, 0);
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                inkWhileLoading += shot.pixel(x, y) != background;
        kvSaveScreenshot(view.get(), "waveform-long-take-loading");
    });
    ASSERT_TRUE(kvShowKey(model_, 60, true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_.currentSample()->data != nullptr; }, 120000));
    KVjob::setReportObserver(nullptr);

    EXPECT_TRUE(loading.startsWith("Loading key 60 (")) << loading.toStdString();
    EXPECT_FALSE(waveformsWhileLoading);
    EXPECT_GT(inkWhileLoading, 0) << "the loading text is drawn";
    EXPECT_TRUE(view->areWaveformsVisible());
    EXPECT_TRUE(view->loadingKeyText().isEmpty());
    EXPECT_EQ(view->upperWaveformItem()->frameCount(), frames);
    paint();
    kvSaveScreenshot(view.get(), "waveform-long-take-shown");
}
