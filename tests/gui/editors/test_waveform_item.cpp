// The waveform item: its copy of the sample with the min/max summaries, the
// columns and samples it draws, the loop overlay and the candidate markers.
#include "ResultMarkerItem.h"
#include "WaveformItem.h"
#include "WaveformPeaks.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

TEST(WaveformPeaks, EveryRunGivesItsTrueExtremes)
{
    // Sizes around the block boundaries of every level, a partial last block
    // included.
    std::mt19937 random(7);
    for (int n : {1, 15, 16, 17, 255, 256, 4097, 70001, 1 << 20}) {
        SCOPED_TRACE(n);
        std::vector<int16_t> values(static_cast<size_t>(n));
        std::uniform_int_distribution<int> any(-32768, 32767);
        for (int16_t& v : values)
            v = static_cast<int16_t>(any(random));
        WaveformPeaks peaks;
        peaks.setValues(values.data(), n);
        ASSERT_EQ(peaks.count(), n);
        std::uniform_int_distribution<int> at(0, n);
        for (int trial = 0; trial < 300; ++trial) {
            int first = at(random);
            int last = at(random);
            if (trial == 0) {
                first = 0;
                last = n;
            }
            if (first > last)
                std::swap(first, last);
            int16_t lo = 32767, hi = -32768;
            peaks.accumulate(first, last, &lo, &hi);
            if (first == last) {
                EXPECT_EQ(lo, 32767);
                continue;
            }
            const auto range = std::minmax_element(values.begin() + first, values.begin() + last);
            ASSERT_EQ(lo, *range.first) << first << ".." << last;
            ASSERT_EQ(hi, *range.second) << first << ".." << last;
        }
        // Outside the sample: nothing is read.
        int16_t lo = 0, hi = 0;
        peaks.accumulate(-100, 0, &lo, &hi);
        peaks.accumulate(n, n + 100, &lo, &hi);
        EXPECT_EQ(lo, 0);
        EXPECT_EQ(hi, 0);
    }
}

TEST(WaveformPeaks, SummariesCostLittleBesideTheValues)
{
    std::vector<int16_t> values(1 << 22, 1);
    WaveformPeaks peaks;
    peaks.setValues(values.data(), static_cast<int>(values.size()));
    const double perFrame = static_cast<double>(peaks.memoryBytes()) / values.size();
    EXPECT_LT(perFrame, 2.3); // 2 bytes of value and about a quarter byte of summaries
    peaks.setValues(nullptr, 0);
    EXPECT_EQ(peaks.memoryBytes(), 0u);
}

TEST(WaveformItem, SamplesGiveTheDataRectangle)
{
    struct Case {
        const char* what;
        std::vector<int16_t> values;
        QRectF expected;
    };
    const Case cases[] = {
        {"full scale both ways", {32767, 0, -32768}, QRectF(0, -1.0, 2, 2.0)},
        {"silence is one unit high", {0, 0, 0, 0}, QRectF(0, 0, 3, 1.0)},
        {"a single frame", {16384}, QRectF(0, -16384.0f / 32767.0f, 0, 1.0)},
        {"only negative values", {-16384, -8192}, QRectF(0, 0.25, 1, 0.25)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WaveformItem item;
        item.setSamples(c.values.data(), static_cast<int>(c.values.size()));
        EXPECT_EQ(item.frameCount(), static_cast<int>(c.values.size()));
        const QRectF r = item.boundingRect();
        EXPECT_DOUBLE_EQ(r.left(), c.expected.left());
        EXPECT_DOUBLE_EQ(r.width(), c.expected.width());
        EXPECT_NEAR(r.top(), c.expected.top(), 1e-6);
        EXPECT_NEAR(r.height(), c.expected.height(), 1e-6);
    }
    EXPECT_EQ(WaveformItem::amplitudeOf(32767), -1.0f);
    EXPECT_EQ(WaveformItem::amplitudeOf(-32768), 1.0f);

    WaveformItem mono;
    mono.setSamples(nullptr, 100);
    EXPECT_EQ(mono.frameCount(), 0);
    EXPECT_TRUE(mono.boundingRect().isNull());
}

TEST(WaveformItem, OverlayWidensTheRectangleOnlyForALoopWithLength)
{
    std::vector<int16_t> values(1000, 1000);
    WaveformItem item;
    item.setSamples(values.data(), 1000);
    const QRectF plain = item.boundingRect();
    item.setLoopStart(600);
    item.setLoopEnd(600);
    item.setLoopOverlayVisible(true);
    EXPECT_EQ(item.boundingRect(), plain);
    item.setLoopEnd(900);
    EXPECT_EQ(item.boundingRect().right(), 1200.0);
    item.setLoopOverlayVisible(false);
    EXPECT_EQ(item.boundingRect(), plain);
}

TEST(WaveformItem, CandidateMarkers)
{
    WaveformItem item;
    item.createResultMarkers(true);
    const auto& markers = item.resultMarkerItems();
    ASSERT_EQ(markers.size(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(markers[i]->text(), QString::number(i + 1));
        EXPECT_TRUE(markers[i]->isBelow());
        EXPECT_EQ(markers[i]->parentItem(), &item);
        EXPECT_FALSE(markers[i]->isVisible());
    }
    item.setResultMarkersVisible(true);
    item.setResultMarkerPosition(2, 1234);
    EXPECT_EQ(markers[2]->pos(), QPointF(1234, 0));
    EXPECT_TRUE(markers[2]->isVisible());
    item.setResultMarkerPosition(2, -1);
    EXPECT_FALSE(markers[2]->isVisible());
    item.setResultMarkerPosition(2, 99); // moved, still hidden
    EXPECT_EQ(markers[2]->pos(), QPointF(99, 0));
    EXPECT_FALSE(markers[2]->isVisible());
    item.setResultMarkerPosition(5, 10); // no sixth marker
    item.setResultMarkerPosition(1, NAN);
    EXPECT_FALSE(markers[1]->isVisible());
}

// Renders one item in a view of the given size and zoom.
class ItemPicture {
public:
    ItemPicture(const std::vector<int16_t>& values, int width, int height, double framesPerPixel)
    {
        item = new WaveformItem;
        item->setSamples(values.data(), static_cast<int>(values.size()));
        scene.addItem(item);
        view.setScene(&scene);
        view.setFrameShape(QFrame::NoFrame);
        view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setBackgroundBrush(Qt::black);
        view.resize(width, height);
        view.setTransform(QTransform::fromScale(1.0 / framesPerPixel, height / 2.5));
        const double n = static_cast<double>(values.size());
        scene.setSceneRect(-n, -1.25, 3.0 * n, 2.5);
    }
    QImage render(double centreFrame)
    {
        view.centerOn(centreFrame, 0);
        return view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    QGraphicsScene scene;
    QGraphicsView view;
    WaveformItem* item;
};

bool lit(QRgb pixel)
{
    return qGreen(pixel) > 60;
}

// The column fill over black, not the outline's brighter green: an empty
// column between two full ones is crossed by outline segments.
bool filled(QRgb pixel)
{
    return std::abs(qGreen(pixel) - 134) <= 12 && std::abs(qRed(pixel) - 32) <= 12;
}

TEST(WaveformItem, EveryColumnOfALongTakeShowsItsPeaks)
{
    // Ten million frames of a full-scale square wave: at about 600 frames per
    // pixel a table of 10000 blocks would leave most columns without a block
    // and draw them as silence.
    const int n = 10000000;
    std::vector<int16_t> values(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        values[static_cast<size_t>(i)] = (i / 50) % 2 ? 30000 : -30000;
    for (double spp : {600.0, 2000.0, 10000.0, 400.0, 150.0}) {
        SCOPED_TRACE(spp);
        ItemPicture picture(values, 800, 200, spp);
        const QImage image = picture.render(n / 2.0);
        const int zero = image.height() / 2;
        for (int x = 2; x < image.width() - 2; ++x) {
            ASSERT_TRUE(filled(image.pixel(x, zero - 40)))
                << "column " << x << " above the zero line: " << std::hex << image.pixel(x, zero - 40);
            ASSERT_TRUE(filled(image.pixel(x, zero + 40)))
                << "column " << x << " below the zero line: " << std::hex << image.pixel(x, zero + 40);
        }
    }
}

TEST(WaveformItem, SampleBoxesFadeInWithTheZoom)
{
    // A constant value draws a flat line with a box on every sample; the box
    // pixel just above the line shows the box's alpha over the fill.
    std::vector<int16_t> values(200, 16384);
    auto boxPixel = [&](double pixelsPerFrame) {
        ItemPicture picture(values, 400, 200, 1.0 / pixelsPerFrame);
        const QImage image = picture.render(100);
        const QPoint p = picture.view.mapFromScene(QPointF(100, WaveformItem::amplitudeOf(16384)));
        return image.pixel(p.x(), p.y() - 1);
    };
    const QRgb faint = boxPixel(1.0);
    const QRgb medium = boxPixel(9.0);
    const QRgb full = boxPixel(10.0);
    const QRgb beyond = boxPixel(12.0);
    EXPECT_LT(qRed(faint), qRed(medium));
    EXPECT_LT(qRed(medium), qRed(full));
    EXPECT_EQ(full, beyond); // alpha 180 from 10 pixels per frame on
}

TEST(WaveformItem, LoopPositionsOutsideTheSampleAreClampedBeforeDrawing)
{
    // A project file's loop far outside the sample: the overlay draws within
    // the sample (ASan sees every read).
    std::vector<int16_t> values(5000);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<int16_t>(10000 * std::sin(i * 0.05));
    for (auto loop : {std::pair<double, double>{-300000, 2000}, {1000, 900000}, {-5, -1}, {6000, 7000}}) {
        for (double spp : {0.1, 1.0, 7.0, 500.0}) {
            ItemPicture picture(values, 300, 100, spp);
            picture.item->setLoopStart(loop.first);
            picture.item->setLoopEnd(loop.second);
            picture.item->setLoopOverlayVisible(true);
            for (double centre : {0.0, 2500.0, 4999.0})
                picture.render(centre);
        }
    }
}

TEST(WaveformItem, OverlayRepeatsTheAudioAroundTheLoopJump)
{
    // Frames 0..999 silent, then a ramp: with the loop 500..1500 the overlay
    // lays the ramp after the loop end over the loop start, where the plain
    // picture is silent.
    std::vector<int16_t> values(3000, 0);
    for (size_t i = 1000; i < values.size(); ++i)
        values[i] = 20000;
    ItemPicture picture(values, 600, 200, 5.0);
    picture.item->setLoopStart(500);
    picture.item->setLoopEnd(1500);
    const QImage plain = picture.render(1000);
    picture.item->setLoopOverlayVisible(true);
    const QImage overlaid = picture.render(1000);
    const QPoint overLoopStart = picture.view.mapFromScene(QPointF(700, WaveformItem::amplitudeOf(20000)));
    EXPECT_FALSE(lit(plain.pixel(overLoopStart)));
    EXPECT_GT(qRed(overlaid.pixel(overLoopStart)), 100); // the white overlay line
}

} // namespace
