/*
 * Paints with Fusion but steps in for a few elements: group-box frames come from an embedded
 * image, separator lines from a palette colour and disabled icons from a recolouring pass. Sizes
 * of group boxes and rectangles of sub-controls are asked of a separate QCommonStyle; calls not
 * handled here fall through to the proxy's base. The palette built here also feeds the painting,
 * since lines and greyed icons take their colours from it.
 */
#include "KestrelvaneStyle.h"

#include "KestrelvaneResources.h"

#include <QApplication>
#include <QCommonStyle>
#include <QFrame>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QStyleFactory>
#include <QStyleOption>
#include <qdrawutil.h>

#include <algorithm>

const char KestrelvaneStyle::toolTipStyleSheet[] =
    "QToolTip { color: #ffffff; background-color: #2a82da; border: 1px solid white; }";
const char KestrelvaneStyle::checkedButtonStyleSheet[] = "QPushButton:checked{ background-color: rgb(42, 130, 218);}";

namespace {
const char kGroupBoxFrame[] = ":/styles/Bitmaps/Styles/Kestrelvane_GroupBox.png";
// Pixels on each side of the image that are drawn unscaled at the corners. A box of 100 by 60
// leaves 88 by 48 for the stretched middle.
const int kFrameMargin = 6;
}  // namespace

KestrelvaneStyle::KestrelvaneStyle() : QProxyStyle(static_cast<QStyle*>(nullptr)), common(new QCommonStyle)
{
    KVresources_init();
    // The proxy takes ownership of the Fusion style.
    setBaseStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

KestrelvaneStyle::~KestrelvaneStyle()
{
    // No other object owns common: it has no parent and was never made the base style.
    delete common;
}

void KestrelvaneStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                     const QWidget* widget) const
{
    if (element != PE_FrameGroupBox) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // Corners copied, edges and middle stretched.
    static const QPixmap frame = QPixmap::fromImage(KVresources_readPng(QString::fromLatin1(kGroupBoxFrame)));
    const QMargins margins(kFrameMargin, kFrameMargin, kFrameMargin, kFrameMargin);
    // The frame is a function static, so it loads when the first group box is painted; by then the
    // application object that a QPixmap needs exists.
    qDrawBorderPixmap(painter, option->rect, margins, frame, frame.rect(), margins);
}

void KestrelvaneStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                   const QWidget* widget) const
{
    const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
    // The cast gives null for an option of another type, so frame is tested before its fields are
    // read.
    if (element != CE_ShapedFrame || !frame
        || (frame->frameShape != QFrame::HLine && frame->frameShape != QFrame::VLine)
        || !(frame->state & (State_Sunken | State_Raised))) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    // A plain line keeps the colour its owner gives it.
    const int width = std::max(1, frame->lineWidth);
    // The line is centred in its rectangle and at least one pixel thick. In a rectangle with top 0
    // and height 5, the centre is 2, so a width of 3 fills rows 1 to 3.
    QRect line = frame->rect;
    if (frame->frameShape == QFrame::HLine)
        line = QRect(line.left(), line.center().y() - (width - 1) / 2, line.width(), width);
    else
        line = QRect(line.center().x() - (width - 1) / 2, line.top(), width, line.height());
    painter->fillRect(line, frame->palette.brush(QPalette::Mid));
}

QRect KestrelvaneStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                       SubControl subControl, const QWidget* widget) const
{
    // The qualified name skips virtual dispatch. Fusion asks its proxy for these rectangles while
    // painting, so what it draws lies where the common style measures it.
    return common->QCommonStyle::subControlRect(control, option, subControl, widget);
}

QSize KestrelvaneStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
                                         const QWidget* widget) const
{
    // The group box's size must come from the same style as its sub-control rectangles, or its
    // contents would not fit the space worked out for them.
    if (type == CT_GroupBox)
        return common->QCommonStyle::sizeFromContents(type, option, contentsSize, widget);
    return QProxyStyle::sizeFromContents(type, option, contentsSize, widget);
}

QPixmap KestrelvaneStyle::generatedIconPixmap(QIcon::Mode mode, const QPixmap& pixmap,
                                              const QStyleOption* option) const
{
    if (mode != QIcon::Disabled || pixmap.isNull())
        return QProxyStyle::generatedIconPixmap(mode, pixmap, option);
    // The option may be null; the application's palette then supplies the grey.
    const QPalette palette = option ? option->palette : QApplication::palette();
    const QColor grey = palette.color(QPalette::Disabled, QPalette::ButtonText);
    // This format keeps colour and alpha apart, so the new colour can be written without scaling
    // it by the alpha.
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            // The darkest parts at half the grey, so they keep their shape.
            const int level = 128 + qGray(pixel) / 2;
            // level runs from 128 to 255. With a palette grey of 100, a white pixel becomes 100, a
            // mid one of 128 becomes 75 and a black one 50. The alpha is kept, so smooth edges
            // stay smooth.
            image.setPixel(x, y, qRgba(grey.red() * level / 255, grey.green() * level / 255,
                                       grey.blue() * level / 255, qAlpha(pixel)));
        }
    }
    QPixmap greyed = QPixmap::fromImage(std::move(image));
    // Without the ratio, a 32-pixel image made for a ratio of 2 would be drawn 32 units wide
    // instead of 16.
    greyed.setDevicePixelRatio(pixmap.devicePixelRatio());
    return greyed;
}

QPalette KestrelvaneStyle::darkPalette()
{
    // All groups first for a role, then the disabled override, so the
    // override wins.
    QPalette p;
    p.setBrush(QPalette::Window, QColor(53, 53, 53));
    p.setBrush(QPalette::WindowText, QColor(Qt::white));
    p.setBrush(QPalette::Base, QColor(35, 35, 35));
    p.setBrush(QPalette::AlternateBase, QColor(53, 53, 53));
    // For tool tips, the sheet set in install takes precedence over this role and the next.
    p.setBrush(QPalette::ToolTipBase, QColor(Qt::white));
    p.setBrush(QPalette::ToolTipText, QColor(Qt::white));
    p.setBrush(QPalette::Text, QColor(Qt::white));
    p.setBrush(QPalette::Disabled, QPalette::Light, QColor(Qt::transparent));
    p.setBrush(QPalette::Disabled, QPalette::Text, QColor(100, 100, 100));
    p.setBrush(QPalette::Button, QColor(53, 53, 53));
    p.setBrush(QPalette::ButtonText, QColor(Qt::white));
    // generatedIconPixmap reads this colour, so changing it alters disabled icons as well as
    // disabled button text.
    p.setBrush(QPalette::Disabled, QPalette::ButtonText, QColor(100, 100, 100));
    p.setBrush(QPalette::Disabled, QPalette::WindowText, QColor(100, 100, 100));
    p.setBrush(QPalette::BrightText, QColor(Qt::red));
    p.setBrush(QPalette::Link, QColor(42, 130, 218));
    p.setBrush(QPalette::Highlight, QColor(42, 130, 218));
    p.setBrush(QPalette::HighlightedText, QColor(Qt::black));
    return p;
}

void KestrelvaneStyle::install(QApplication* application)
{
    QApplication::setStyle(new KestrelvaneStyle);
    // The palette follows the style because setting a style can bring in that style's own standard
    // palette.
    QApplication::setPalette(darkPalette());
    application->setStyleSheet(QString::fromLatin1(toolTipStyleSheet));
}
