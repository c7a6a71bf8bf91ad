// The peak meter on its own: levels on the decibel scale, the fall of the bars
// tick by tick, the device label, the bar's pixels and the repaint rate.
#include "PeakLevelWidget.h"
#include "RenderArea.h"

#include "KestrelvaneModel.h"
#include "kv_audio.h"
#include "kv_gui_fixture.h"
#include "kv_screenshot.h"
#include "kv_util.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QTest>

#include <cmath>
#include <limits>
#include <memory>

namespace {

class PeakMeter : public KVguiTest {
protected:
    PeakMeter() : meter(std::make_unique<PeakLevelWidget>(&model))
    {
        // The test steps the meter itself.
        meter->updateTimer()->stop();
    }
    // Ticks until both bars stand at `level`, at most `limit` ticks; the
    // number of ticks taken, -1 when the limit was reached.
    int ticksUntil(double level, int limit)
    {
        for (int tick = 1; tick <= limit; ++tick) {
            meter->onUpdateTimer();
            if (meter->leftBar()->level() == level && meter->rightBar()->level() == level)
                return tick;
        }
        return -1;
    }
    void addMultisample(const char* audioIn)
    {
        if (!model.currentProject()) {
            ASSERT_FALSE(model.addProject().failed);
        }
        ASSERT_FALSE(model.addMultisample(false).failed);
        KVutil_copyText(model.multisampleForEdit(model.multisampleCount() - 1)->AudioInDevice, audioIn);
    }

    KestrelvaneModel model;
    std::unique_ptr<PeakLevelWidget> meter;
};

// Counts the paint events a widget receives.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace

TEST_F(PeakMeter, PeaksOnTheDecibelScale)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float current, peak, expected;
    } rows[] = {
        {0.0f, 1.0f, 1.0f},                      // 0 dB: full bar
        {0.0f, 0.001f, 1.0f - 60.0f / 72.0f},    // -60 dB
        {0.0f, 0.5f, 1.0f + 20.0f * std::log10(0.5f) / 72.0f},
        {0.0f, 0.0f, 0.0f},                      // the -72 dB floor
        {0.0f, 1e-7f, 0.0f},
        {0.3f, 0.0f, 0.3f - 0.01f},              // falling
        {0.005f, 0.0f, 0.0f},                    // never below 0
        {0.5f, 1.0f, 1.0f},                      // a louder peak lifts at once
        {nan, 0.001f, 1.0f - 60.0f / 72.0f},
        {0.5f, nan, 0.5f - 0.01f},               // no number: the floor
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.current << " " << row.peak);
        EXPECT_NEAR(PeakLevelWidget::nextLevel(row.current, row.peak), row.expected, 1e-6f);
    }
}

TEST_F(PeakMeter, BarsFallOneHundredthATickAndRiseAtOnce)
{
    meter->onInputLevels(1.0f, 0.001f);
    meter->onUpdateTimer();
    EXPECT_EQ(meter->leftBar()->level(), 1.0);
    EXPECT_NEAR(meter->rightBar()->level(), 1.0 - 60.0 / 72.0, 1e-6);

    // Reading does not clear the peaks: a steady peak makes the bar alternate
    // between its target and one step below.
    meter->onUpdateTimer();
    EXPECT_FLOAT_EQ(meter->leftBar()->level(), 0.99f);
    meter->onUpdateTimer();
    EXPECT_EQ(meter->leftBar()->level(), 1.0);

    // From the full bar to nothing: exactly 0 on the 101st tick (single
    // precision leaves a tiny rest after the 100th).
    meter->onInputLevels(0.0f, 0.0f);
    meter->onPeakLevelChanged(1.0f, 1.0f);
    EXPECT_EQ(ticksUntil(0.0, 200), 101);

    // A louder report while falling lifts the bar at the next tick.
    meter->onPeakLevelChanged(1.0f, 1.0f);
    for (int i = 0; i < 30; ++i)
        meter->onUpdateTimer();
    EXPECT_NEAR(meter->leftBar()->level(), 0.70, 1e-5);
    meter->onInputLevels(0.5f, 0.5f);
    meter->onUpdateTimer();
    const double target = 1.0 + 20.0 * std::log10(0.5) / 72.0;
    EXPECT_NEAR(meter->leftBar()->level(), target, 1e-6);
    EXPECT_NEAR(meter->rightBar()->level(), target, 1e-6);

    meter->refreshDisplay();
    EXPECT_EQ(meter->leftBar()->level(), 0.0);
    EXPECT_EQ(meter->rightBar()->level(), 0.0);
}

// An input whose stream went (its device or its server gone) reports nothing
// more: the bars fall to nothing by themselves rather than stand at the last
// report. A device notice without a loss leaves them up.
TEST_F(PeakMeter, BarsFallToNothingWhenTheInputIsLost)
{
    meter->show(); // its timer ticks as in the window
    meter->onInputLevels(1.0f, 1.0f);
    ASSERT_TRUE(QTest::qWaitFor([&] { return meter->leftBar()->level() == 1.0; }, 20000));
    model.notifyAudioDevicesChanged();
    meter->onUpdateTimer();
    meter->onUpdateTimer();
    EXPECT_GE(meter->leftBar()->level(), 0.99) << "no loss: the peak still holds the bar up";

    kvSaveScreenshot(meter.get(), "peak-meter-before-the-input-is-lost");
    KVaudio_getRecorder()->inputLost = true;
    model.notifyAudioDevicesChanged();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return meter->leftBar()->level() == 0.0 && meter->rightBar()->level() == 0.0; }, 20000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !meter->updateTimer()->isActive(); }, 20000))
        << "at rest once the bars are down";
    kvSaveScreenshot(meter.get(), "peak-meter-after-the-input-is-lost");
    KVaudio_getRecorder()->inputLost = false;
}

TEST_F(PeakMeter, LabelNamesTheAudioInputAndADeviceChangeStartsFromSilence)
{
    EXPECT_EQ(meter->deviceText(), "No Device");
    // Without a current multisample nothing changes.
    model.setStringParameter("msl_AudioInDevice", "Card A");
    EXPECT_EQ(meter->deviceText(), "No Device");

    addMultisample("Card A");
    addMultisample("Card B");
    model.selectMultisample(0, false);
    EXPECT_EQ(meter->deviceText(), "Card A");

    // Each device change resets the peaks: the bars fall from where they were.
    const struct {
        const char* parameter;
        const char* value;
        const char* shown;
    } rows[] = {
        {"msl_AudioInDevice", "Card C", "Card C"},
        {"msl_AudioInFormat", "44.1KHz, Mono, 16bit", "Card C"}, // the device, never the format
        {"msl_MIDIoutDevice", "Synth:in", nullptr},              // ignored
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.parameter);
        meter->onInputLevels(1.0f, 1.0f);
        meter->onPeakLevelChanged(1.0f, 1.0f);
        model.setStringParameter(row.parameter, row.value);
        meter->onUpdateTimer();
        meter->onUpdateTimer();
        if (row.shown) {
            EXPECT_EQ(meter->deviceText(), row.shown);
            EXPECT_FLOAT_EQ(meter->leftBar()->level(), 0.98f);
            EXPECT_FLOAT_EQ(meter->rightBar()->level(), 0.98f);
        } else {
            // The peak still holds the bar up.
            EXPECT_EQ(meter->deviceText(), "Card C");
            EXPECT_EQ(meter->leftBar()->level(), 1.0);
        }
    }
    meter->onInputLevels(1.0f, 1.0f);
    model.selectMultisample(1, false);
    EXPECT_EQ(meter->deviceText(), "Card B");
    meter->onUpdateTimer();
    EXPECT_LT(meter->leftBar()->level(), 1.0);
}

TEST_F(PeakMeter, BarPixels)
{
    RenderArea bar;
    bar.resize(200, 20);
    const struct {
        double level;
        int lastRedColumn; // -1: no bar
    } rows[] = {{0.0, -1}, {0.5, 5 + 91}, {1.0, 200 - 12}, {0.001, -1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.level);
        bar.setLevel(row.level);
        const QImage image = kvGrab(&bar);
        ASSERT_EQ(image.width(), 200);
        const auto isRed = [&](int x, int y) {
            const QColor c = image.pixelColor(x, y);
            return c.red() > 200 && c.red() - c.green() > 60 && c.red() - c.blue() > 60;
        };
        // The outline runs from (5, 5) to (193, 13).
        for (const QPoint p : {QPoint(5, 5), QPoint(193, 5), QPoint(5, 13), QPoint(193, 13), QPoint(100, 5)})
            EXPECT_EQ(image.pixelColor(p), QColor(Qt::black)) << p.x() << "," << p.y();
        EXPECT_NE(image.pixelColor(194, 5), QColor(Qt::black));
        int last = -1;
        for (int x = 0; x < 200; ++x)
            if (isRed(x, 10))
                last = x;
        EXPECT_EQ(last, row.lastRedColumn);
        if (row.lastRedColumn > 0) {
            EXPECT_TRUE(isRed(6, 6));
            EXPECT_TRUE(isRed(6, 12));
            EXPECT_FALSE(isRed(6, 13));
            // Faint at the start, full red towards the end.
            EXPECT_GT(image.pixelColor(6, 10).green(), image.pixelColor(row.lastRedColumn, 10).green() + 50);
        }
    }
}

TEST_F(PeakMeter, RepaintsNoFasterThanTheScreen)
{
    meter->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(meter.get(), 30000));
    PaintCounter counter;
    meter->leftBar()->installEventFilter(&counter);
    const qreal rate = meter->screen()->refreshRate() > 0 ? meter->screen()->refreshRate() : 60.0;

    // Levels that change at every tick, ticked far faster than the timer
    // would: the bar is painted at most once per screen frame, and its last
    // level is painted in the end.
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 400; ++i) {
        meter->onInputLevels(i % 2 ? 1.0f : 0.001f, 0.0f);
        meter->onUpdateTimer();
        QApplication::processEvents();
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    EXPECT_GE(counter.paints, 1);
    EXPECT_LE(counter.paints, static_cast<int>(seconds * rate) + 2) << seconds << " s";

    counter.paints = 0;
    QTRY_VERIFY_WITH_TIMEOUT((meter->onUpdateTimer(), counter.paints > 0), 5000);
}

// A shown meter whose bars stand still sleeps; the same levels reported
// again (a silent input's zeros above all) start no tick, new ones do.
TEST_F(PeakMeter, TheSameLevelsAgainStartNoTick)
{
    meter->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(meter.get(), 30000));
    QTRY_VERIFY_WITH_TIMEOUT(!meter->updateTimer()->isActive(), 5000);
    meter->onInputLevels(0.0f, 0.0f);
    EXPECT_FALSE(meter->updateTimer()->isActive());
    meter->onInputLevels(0.5f, 0.0f);
    EXPECT_TRUE(meter->updateTimer()->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(meter->leftBar()->level() > 0.9, 5000);
    // Held at 0.5 the bar moves between its target and one step below; the
    // same report again changes nothing of that.
    meter->onInputLevels(0.5f, 0.0f);
    meter->onInputLevels(0.0f, 0.0f);
    QTRY_VERIFY_WITH_TIMEOUT(!meter->updateTimer()->isActive(), 10000);
    EXPECT_EQ(meter->leftBar()->level(), 0.0);
    meter->onInputLevels(0.0f, 0.0f);
    EXPECT_FALSE(meter->updateTimer()->isActive());
}

TEST_F(PeakMeter, FormAndPicture)
{
    EXPECT_EQ(meter->windowTitle(), "Form");
    EXPECT_EQ(meter->minimumWidth(), 342);
    EXPECT_EQ(meter->maximumWidth(), 342);
    EXPECT_EQ(meter->layout()->contentsMargins(), QMargins(2, 0, 2, 2));
    EXPECT_EQ(meter->leftBar()->minimumSize(), QSize(200, 20));
    EXPECT_EQ(meter->updateTimer()->interval(), 10);
    meter->onPeakLevelChanged(0.8f, 0.35f);
    kvSaveScreenshot(meter.get(), "peak-meter-alone");
}
