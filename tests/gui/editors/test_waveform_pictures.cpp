// What the editor shows, checked on its pixels: a stereo key with loop and
// release at three zoom levels, a long take, and the position dialog. With
// KV_SHOTS_DIR set the pictures are also saved there.
#include "waveform_fixture.h"

#include "CentralWidget.h"
#include "KestrelvaneStyle.h"
#include "MarkerPositionDialog.h"
#include "kv_screenshot.h"

#include <QAbstractSpinBox>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>

namespace {

// The program's look for the pictures, the test process's own afterwards.
class ProgramLook {
public:
    ProgramLook()
        : oldPalette(QApplication::palette()),
          oldStyle(QApplication::style()->objectName()),
          oldSheet(qApp->styleSheet())
    {
        KestrelvaneStyle::install(qApp);
    }
    ~ProgramLook()
    {
        qApp->setStyleSheet(oldSheet);
        QApplication::setStyle(QStyleFactory::create(oldStyle));
        QApplication::setPalette(oldPalette);
    }

private:
    QPalette oldPalette;
    QString oldStyle;
    QString oldSheet;
};

class WaveformPictures : public WaveformTest {
public:
    bool standaloneView() const override { return false; }
};

// Counts the pixels of a column that show a waveform (its fill or outline).
int greenPixels(const QImage& image, int x, int top, int bottom)
{
    int count = 0;
    for (int y = top; y < bottom; ++y) {
        const QRgb p = image.pixel(x, y);
        count += qGreen(p) > qRed(p) + 60 && qGreen(p) > qBlue(p) + 40;
    }
    return count;
}

TEST_F(WaveformPictures, StereoKeyWithLoopAndReleaseAtThreeZoomLevels)
{
    ProgramLook look;
    CentralWidget central(&model_);
    central.waveformView()->setModel(&model_);
    central.setStyleSheet(KestrelvaneStyle::checkedButtonStyleSheet);
    central.resize(1200, 520);
    central.show();
    loadLoopedKey(60, 66150, KV_LOOP_FORWARD);
    model_.setReleaseEnabled(true);
    central.findChild<QPushButton*>("pushButton_showLoopSearchMarkers")->click();
    WaveformView* v = central.waveformView();

    // Whole sample.
    central.findChild<QPushButton*>("pushButton_fitToView")->click();
    const QImage all = central.grab().toImage();
    kvSaveImage(all, "waveform-1-whole-key");
    const QRect bar(0, v->height(), 700, all.height() - v->height());
    kvSaveImage(all.copy(bar).scaled(bar.size() * 2), "waveform-button-bar-enlarged");
    // Both channels drawn, above and below the view's middle, over the note.
    const int middle = v->viewport()->height() / 2;
    const int x = v->mapFromScene(QPointF(5000, 0)).x();
    EXPECT_GT(greenPixels(all, x, 0, middle), 20);
    EXPECT_GT(greenPixels(all, x, middle, v->viewport()->height()), 20);

    // The loop with the overlay of what follows its end.
    central.findChild<QPushButton*>("pushButton_showLoopOverlay")->click();
    central.findChild<QPushButton*>("pushButton_fitToViewLoop")->click();
    const QImage loop = central.grab().toImage();
    kvSaveImage(loop, "waveform-2-loop-with-overlay");
    EXPECT_NEAR(v->mapFromScene(QPointF(10000, 0)).x(), 80, 1.5);

    // Close to the loop end: single samples with their boxes.
    v->setTransform(QTransform::fromScale(8.0, 1.0));
    v->centerOn(29990, 0);
    const QImage samples = central.grab().toImage();
    kvSaveImage(samples, "waveform-3-samples-at-loop-end");
    EXPECT_GT(greenPixels(samples, v->mapFromScene(QPointF(29985, 0)).x(), 0, v->viewport()->height()), 3);
}

TEST_F(WaveformPictures, ALongTakeHasNoSilentGaps)
{
    // Three minutes at 48 kHz of notes struck again and again, drawn at
    // about 700 frames per pixel.
    ProgramLook look;
    const int n = 180 * 48000;
    std::vector<int16_t> values(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double t = (i % 240000) / 48000.0;
        const double level = 0.3 + 0.7 * std::exp(-t * 0.8);
        values[static_cast<size_t>(i)] = static_cast<int16_t>(26000 * level * std::sin(2 * M_PI * 196.0 * i / 48000.0));
    }
    WaveformView view;
    view.resize(1200, 300);
    view.show();
    KVsample sample{};
    sample.format.nSamplesPerSec = 48000;
    sample.format.nChannels = 1;
    sample.frames = n;
    sample.display = KVsampleDisplay::fromValues(values.data(), nullptr, n);
    view.updateWaveformsFromSample(&sample);
    view.setTransform(QTransform::fromScale(1.0 / 700.0, 1.0));
    view.centerOn(n / 2.0, 0);
    const QImage image = view.viewport()->grab().toImage();
    kvSaveImage(image, "waveform-4-long-take");
    // Every column shows at least the 30 % the notes never fall below: no
    // column reads as silence.
    const double pixelsPerUnit = view.upperWaveformItem()->transform().m22() * view.transform().m22();
    const int least = static_cast<int>(2 * 0.3 * 26000.0 / 32767.0 * pixelsPerUnit) - 2;
    ASSERT_GT(least, 10);
    for (int x = 0; x < image.width(); ++x)
        ASSERT_GE(greenPixels(image, x, 0, image.height()), least) << "column " << x;
}

TEST_F(WaveformPictures, MarkerPositionDialog)
{
    ProgramLook look;
    MarkerPositionDialog dialog("Loop In", 22050, 44100, 88200);
    dialog.show();
    const QImage shot = kvGrab(&dialog);
    kvSaveImage(shot, "marker-position-dialog");
    // The form's size, or what the fonts here need.
    EXPECT_GE(dialog.width(), 184);
    EXPECT_GE(dialog.height(), 147);
    // The marker's name and the three fields are drawn with their values.
    auto* name = dialog.findChild<QLabel*>("label_markerName");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->text(), "Loop In");
    EXPECT_GT(kvInkIn(shot, &dialog, name), 20);
    const struct {
        const char* field;
        const char* text;
    } fields[] = {{"spinBox_samples", "22050"}, {"doubleSpinBox_seconds", "0.50"}, {"doubleSpinBox_percent", "25.00"}};
    for (const auto& f : fields) {
        SCOPED_TRACE(f.field);
        auto* box = dialog.findChild<QAbstractSpinBox*>(f.field);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), f.text);
        EXPECT_GT(kvInkIn(shot, &dialog, box), 20);
    }
}

} // namespace
