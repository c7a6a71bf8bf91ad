#include "HeaderWidget.h"

#include "KestrelvaneResources.h"

#include <QApplication>
#include <QPainter>
#include <qdrawutil.h>

namespace {

bool highDensity()
{
    return qApp->devicePixelRatio() > 1.0;
}

double scale()
{
    return highDensity() ? 2.0 : 1.0;
}

QImage read(const char* base)
{
    return KVresources_readPng(QString::fromLatin1(base) + (highDensity() ? "_HDPI" : "") + ".png");
}

QPixmap toPixmap(QImage image)
{
    QPixmap pixmap = QPixmap::fromImage(std::move(image));
    pixmap.setDevicePixelRatio(scale());
    return pixmap;
}

QPixmap load(const char* base)
{
    return toPixmap(read(base));
}

// The banner with the name drawn into it in its lighter colours, channel by
// channel. Both images are opaque, so this is what drawing the name over the
// banner at every paint gave: one image in memory and one less to draw.
QPixmap bannerWithName()
{
    QImage banner = read(":/splashes/Bitmaps/Splashes/Kestrelvane_Header").convertToFormat(QImage::Format_RGB32);
    const QImage name = read(":/splashes/Bitmaps/Splashes/Kestrelvane_Header_Typo").convertToFormat(QImage::Format_RGB32);
    if (name.size() == banner.size()) {
        for (int y = 0; y < banner.height(); ++y) {
            auto* to = reinterpret_cast<QRgb*>(banner.scanLine(y));
            const auto* from = reinterpret_cast<const QRgb*>(name.constScanLine(y));
            for (int x = 0; x < banner.width(); ++x) {
                to[x] = qRgb(qMax(qRed(to[x]), qRed(from[x])), qMax(qGreen(to[x]), qGreen(from[x])),
                             qMax(qBlue(to[x]), qBlue(from[x])));
            }
        }
    }
    return toPixmap(std::move(banner));
}

}  // namespace

HeaderWidget::HeaderWidget(QWidget* parent) : QWidget(parent)
{
    KVresources_init();
    header = bannerWithName();
    fill = load(":/splashes/Bitmaps/Splashes/Kestrelvane_Header_Fill");
    version = load(":/splashes/Bitmaps/Splashes/Kestrelvane_Header_Version_Pro");
    shadow = load(":/splashes/Bitmaps/Splashes/Kestrelvane_Header_Shadow");
    // Narrower than its image, the banner shrinks as a whole and keeps its
    // proportions rather than cutting off the name.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    resize(sizeHint());
}

int HeaderWidget::imageWidth() const
{
    return qMax(1, int(header.width() / scale()));
}

double HeaderWidget::shrink(int width) const
{
    return qMin(1.0, double(width) / imageWidth());
}

QSize HeaderWidget::sizeHint() const
{
    return QSize(imageWidth(), kHeight);
}

QSize HeaderWidget::minimumSizeHint() const
{
    return QSize(0, 0);
}

bool HeaderWidget::hasHeightForWidth() const
{
    return true;
}

int HeaderWidget::heightForWidth(int width) const
{
    return qRound(kHeight * shrink(width));
}

QVector<QRect> HeaderWidget::fillRects(int headerWidth, int fillWidth, int width, int height)
{
    QVector<QRect> rects;
    if (fillWidth <= 0)
        return rects;
    for (int x = headerWidth; x < width; x += fillWidth)
        rects.append(QRect(x, 0, qMin(fillWidth, width - x), height));
    return rects;
}

void HeaderWidget::paintEvent(QPaintEvent* event)
{
    const double s = scale();
    const int w = width();
    const int h = height();
    QPainter painter(this);
    painter.setLayoutDirection(layoutDirection());

    const QRect target(0, 0, w, h);
    const double f = shrink(w);
    // Whole, the images are drawn 1:1 and cut at the right; shrunk, all of
    // each is scaled into the banner.
    // Until the layout gives the shrunk height, the images keep their shape.
    const QRect imageTarget(0, 0, f < 1.0 ? w : qMin(w, imageWidth()), f < 1.0 ? qMin(h, heightForWidth(w)) : h);
    const QRect source(0, 0, int(s * imageTarget.width() / f), header.height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform, f < 1.0);
    painter.drawPixmap(imageTarget, header, source);

    const QSizeF versionSize = QSizeF(version.size()) / s * f;
    painter.drawPixmap(QRectF(QPointF(150, 120) * f, versionSize), version, QRectF(version.rect()));

    const int fillWidth = int(fill.width() / s);
    for (const QRect& rect : fillRects(int(header.width() / s), fillWidth, w, h)) {
        // A cut copy takes the same share of the image as of a whole copy.
        const QRect fillSource(0, 0, int(rect.width() * s), fill.height());
        painter.drawPixmap(rect, fill, fillSource);
    }

    // The source margins count the image's own pixels.
    const QMargins margins(6, 6, 6, 6);
    qDrawBorderPixmap(&painter, target, margins, shadow, shadow.rect(), margins * int(s),
                      QTileRules(Qt::StretchTile, Qt::StretchTile));

    QWidget::paintEvent(event);
}
