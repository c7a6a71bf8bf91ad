// Draws the program's own images (icon, splash, header parts, logo, group-box
// frame, the list panels' button images, the about picture) into the resource
// folder. The PNGs are kept in the tree; run scripts/make_images.sh after
// changing a drawing here.
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <functional>
#include <cstdio>

namespace {

const QColor kBlue(42, 130, 218);
const QColor kAmber(252, 202, 70);

QString g_root;

// Qt turns premultiplied pixels into straight ones for PNG with code chosen
// by the processor's instruction set, whose rounding differs by one step on
// partly transparent pixels: the same drawing gave different files on
// different machines. The conversion here is the same everywhere.
QImage straightAlpha(const QImage& image)
{
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        return image;
    QImage out(image.size(), QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* in = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int a = qAlpha(in[x]);
            const auto straight = [a](int c) { return a == 0 ? 0 : qMin(255, (c * 255 + a / 2) / a); };
            line[x] = qRgba(straight(qRed(in[x])), straight(qGreen(in[x])), straight(qBlue(in[x])), a);
        }
    }
    return out;
}

bool save(const QImage& drawn, const QString& name)
{
    const QImage image = straightAlpha(drawn);
    const QString path = g_root + "/" + name;
    QDir().mkpath(QFileInfo(path).path());
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

QImage canvas(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// The mark: a kestrel's swept wing as the arrow of a weather vane over one
// period of a decaying wave, in a unit box of 100 x 100.
void drawMark(QPainter& p, const QRectF& box, bool withDisc)
{
    p.save();
    p.translate(box.topLeft());
    p.scale(box.width() / 100.0, box.height() / 100.0);
    p.setRenderHint(QPainter::Antialiasing);
    if (withDisc) {
        QRadialGradient disc(QPointF(42, 38), 62);
        disc.setColorAt(0, QColor(70, 78, 92));
        disc.setColorAt(1, QColor(24, 26, 30));
        p.setPen(QPen(QColor(90, 96, 108), 1.5));
        p.setBrush(disc);
        p.drawEllipse(QRectF(2, 2, 96, 96));
    }
    // Wave.
    QPainterPath wave;
    for (int i = 0; i <= 80; ++i) {
        const double x = 12 + i;
        const double t = i / 80.0;
        const double y = 70 - 14 * std::exp(-2.2 * t) * std::sin(t * 6 * M_PI);
        if (i == 0)
            wave.moveTo(x, y);
        else
            wave.lineTo(x, y);
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kBlue, 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(wave);
    // Vane rod.
    p.setPen(QPen(QColor(200, 200, 205), 2.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(50, 50), QPointF(50, 88));
    // Wing: a swept, pointed shape pointing into the wind.
    QPainterPath wing;
    wing.moveTo(14, 40);
    wing.cubicTo(34, 22, 62, 14, 90, 16);
    wing.cubicTo(72, 24, 62, 30, 56, 40);
    wing.cubicTo(46, 36, 30, 36, 14, 40);
    QLinearGradient wingFill(14, 20, 90, 40);
    wingFill.setColorAt(0, kAmber);
    wingFill.setColorAt(1, QColor(254, 127, 45));
    p.setPen(Qt::NoPen);
    p.setBrush(wingFill);
    p.drawPath(wing);
    // Tail feathers.
    QPainterPath tail;
    tail.moveTo(56, 40);
    tail.lineTo(74, 48);
    tail.lineTo(70, 42);
    tail.lineTo(80, 44);
    tail.lineTo(62, 36);
    tail.closeSubpath();
    p.setBrush(QColor(230, 150, 60));
    p.drawPath(tail);
    p.setBrush(QColor(230, 230, 235));
    p.drawEllipse(QPointF(50, 50), 3.2, 3.2);
    p.restore();
}

QFont font(double pixelSize, int weight, double letterSpacing = 100)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(qRound(pixelSize));
    f.setWeight(weight);
    f.setLetterSpacing(QFont::PercentageSpacing, letterSpacing);
    return f;
}

// The background that the header's right part and the fill share, so the
// fill continues the header seamlessly.
QLinearGradient headerGradient(double height)
{
    QLinearGradient g(0, 0, 0, height);
    g.setColorAt(0, QColor(44, 46, 52));
    g.setColorAt(1, QColor(26, 27, 30));
    return g;
}

// The program's name, its edition and the tag line, each left-aligned and
// vertically centred in its box.
void drawTitle(QPainter& p, const QRectF& name, double nameSize, const QRectF& edition, double editionSize,
               const QRectF& tag, double tagSize)
{
    p.setPen(QColor(235, 235, 240));
    p.setFont(font(nameSize, QFont::Bold, 104));
    p.drawText(name, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Kestrelvane"));
    p.setPen(kBlue);
    p.setFont(font(editionSize, QFont::DemiBold));
    p.drawText(edition, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("6 Pro"));
    p.setPen(QColor(170, 170, 175));
    p.setFont(font(tagSize, QFont::Normal));
    p.drawText(tag, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Automatic instrument sampling"));
}

// A dark band across the bottom with a line along its top.
void drawBottomBand(QPainter& p, int w, int h, int height, int alpha)
{
    p.fillRect(QRectF(0, h - height, w, height), QColor(0, 0, 0, alpha));
    p.setPen(QColor(70, 72, 80));
    p.drawLine(QPointF(0, h - height - 0.5), QPointF(w, h - height - 0.5));
}

bool icon()
{
    QImage image = canvas(256, 256);
    QPainter p(&image);
    drawMark(p, QRectF(0, 0, 256, 256), true);
    return save(image, "Icons/png/Kestrelvane_Icon_Pro.png");
}

bool splash(double s, const QString& name)
{
    const int w = 600, h = 340;
    QImage image(int(w * s), int(h * s), QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.scale(s, s);
    QLinearGradient bg(0, 0, w, h);
    bg.setColorAt(0, QColor(48, 50, 58));
    bg.setColorAt(1, QColor(20, 21, 24));
    p.fillRect(QRectF(0, 0, w, h), bg);
    // A faint wave across the whole splash.
    QPainterPath wave;
    for (int x = 0; x <= w; x += 2) {
        const double y = 215 + 28 * std::sin(x / 38.0) * std::exp(-x / 420.0);
        if (x == 0)
            wave.moveTo(x, y);
        else
            wave.lineTo(x, y);
    }
    p.setPen(QPen(QColor(42, 130, 218, 90), 2));
    p.drawPath(wave);
    drawMark(p, QRectF(36, 48, 150, 150), true);
    drawTitle(p, QRectF(210, 72, 380, 50), 40, QRectF(212, 122, 380, 34), 26, QRectF(212, 162, 380, 24), 14);
    // The bottom band holds the progress and version lines drawn at run time.
    drawBottomBand(p, w, h, 34, 110);
    return save(image, name);
}

// The about box's face, 564 x 426 logical pixels, opaque. The box lays its
// "Licenses" button at (490, 110) and the version right-aligned in
// (360, 130, 171, 16) over it: that corner stays plain.
bool about(double s, const QString& name)
{
    const int w = 564, h = 426;
    QImage image(int(w * s), int(h * s), QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.scale(s, s);
    QLinearGradient bg(0, 0, w * 0.4, h);
    bg.setColorAt(0, QColor(50, 52, 60));
    bg.setColorAt(1, QColor(20, 21, 24));
    p.fillRect(QRectF(0, 0, w, h), bg);
    QRadialGradient glow(QPointF(140, 200), 230);
    glow.setColorAt(0, QColor(42, 130, 218, 60));
    glow.setColorAt(1, QColor(42, 130, 218, 0));
    p.fillRect(QRectF(0, 0, w, h), glow);
    // Two faint decaying waves along the lower half.
    for (int k = 0; k < 2; ++k) {
        QPainterPath wave;
        for (int x = 0; x <= w; x += 2) {
            const double y = 300 + k * 14 + (30 - k * 12) * std::sin(x / (34.0 + k * 9)) * std::exp(-x / 380.0);
            if (x == 0)
                wave.moveTo(x, y);
            else
                wave.lineTo(x, y);
        }
        p.setPen(QPen(QColor(42, 130, 218, 110 - k * 50), 2));
        p.drawPath(wave);
    }
    drawMark(p, QRectF(34, 40, 170, 170), true);
    drawTitle(p, QRectF(224, 52, 330, 50), 38, QRectF(226, 100, 120, 30), 22, QRectF(226, 160, 320, 22), 13);
    p.setPen(QColor(125, 127, 135));
    p.setFont(font(11, QFont::Normal));
    p.drawText(QRectF(226, 182, 320, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Record, loop and export every key of an instrument."));
    drawBottomBand(p, w, h, 40, 120);
    p.setPen(QColor(140, 142, 150));
    p.setFont(font(11, QFont::Normal));
    p.drawText(QRectF(16, h - 40, w - 32, 40), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Click anywhere to close."));
    p.end();
    // 8-bit RGB without alpha: the box stays opaque.
    return save(image.convertToFormat(QImage::Format_RGB888), name);
}

bool header(double s, const QString& suffix)
{
    const int w = 720, h = 150;
    // Header: mark and background; its right part is the fill's gradient alone.
    QImage image(int(w * s), int(h * s), QImage::Format_ARGB32_Premultiplied);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(s, s);
        p.fillRect(QRectF(0, 0, w, h), headerGradient(h));
        QRadialGradient glow(QPointF(75, 75), 150);
        glow.setColorAt(0, QColor(42, 130, 218, 70));
        glow.setColorAt(1, QColor(42, 130, 218, 0));
        p.fillRect(QRectF(0, 0, 300, h), glow);
        drawMark(p, QRectF(22, 22, 106, 106), true);
    }
    bool ok = save(image, "Splashes/Kestrelvane_Header" + suffix + ".png");

    QImage fill(int(4 * s), int(h * s), QImage::Format_ARGB32_Premultiplied);
    {
        QPainter p(&fill);
        p.scale(s, s);
        p.fillRect(QRectF(0, 0, 4, h), headerGradient(h));
    }
    ok = save(fill, "Splashes/Kestrelvane_Header_Fill" + suffix + ".png") && ok;

    // Typo: light letters on black, laid over the header in lighten mode.
    QImage typo(int(w * s), int(h * s), QImage::Format_ARGB32_Premultiplied);
    typo.fill(Qt::black);
    {
        QPainter p(&typo);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(s, s);
        p.setPen(QColor(232, 232, 236));
        p.setFont(font(46, QFont::Bold, 106));
        p.drawText(QRectF(150, 34, 560, 60), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("KESTRELVANE"));
        p.setPen(QColor(130, 134, 142));
        p.setFont(font(13, QFont::Normal, 110));
        p.drawText(QRectF(153, 92, 560, 20), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("AUTOMATIC INSTRUMENT SAMPLING"));
    }
    ok = save(typo, "Splashes/Kestrelvane_Header_Typo" + suffix + ".png") && ok;

    // Version: drawn at (150, 120) at its natural size.
    QImage version = canvas(int(120 * s), int(20 * s));
    {
        QPainter p(&version);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.scale(s, s);
        p.setPen(Qt::NoPen);
        p.setBrush(kBlue);
        p.drawRoundedRect(QRectF(2, 2, 62, 16), 3, 3);
        p.setPen(Qt::white);
        p.setFont(font(11, QFont::Bold, 110));
        p.drawText(QRectF(2, 2, 62, 16), Qt::AlignCenter, QStringLiteral("6  PRO"));
    }
    ok = save(version, "Splashes/Kestrelvane_Header_Version_Pro" + suffix + ".png") && ok;

    // Shadow: a border image with 6-pixel edges that darken towards the rim.
    const int edge = 6, size = 24;
    QImage shadow = canvas(int(size * s), int(size * s));
    {
        QPainter p(&shadow);
        p.scale(s, s);
        for (int i = 0; i < edge; ++i) {
            const int alpha = 90 - i * 15;
            p.setPen(QPen(QColor(0, 0, 0, alpha), 1));
            p.setBrush(Qt::NoBrush);
            p.drawRect(QRectF(i + 0.5, i + 0.5, size - 2 * i - 1, size - 2 * i - 1));
        }
    }
    ok = save(shadow, "Splashes/Kestrelvane_Header_Shadow" + suffix + ".png") && ok;
    return ok;
}

bool logo()
{
    QImage image = canvas(600, 600);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    drawMark(p, QRectF(110, 40, 380, 380), true);
    p.setPen(QColor(200, 200, 205));
    p.setFont(font(62, QFont::Bold, 104));
    p.drawText(QRectF(0, 440, 600, 80), Qt::AlignCenter, QStringLiteral("Kestrelvane"));
    p.setPen(QColor(120, 124, 132));
    p.setFont(font(26, QFont::Normal, 110));
    p.drawText(QRectF(0, 515, 600, 40), Qt::AlignCenter, QStringLiteral("Select a sample to edit it"));
    return save(image, "Splashes/Kestrelvane_Logo.png");
}

bool groupBoxFrame()
{
    // A one-pixel rounded frame, light enough to show on the dark window.
    QImage image = canvas(32, 32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 255, 255, 46), 1));
    p.setBrush(QColor(255, 255, 255, 6));
    p.drawRoundedRect(QRectF(0.5, 0.5, 31, 31), 3, 3);
    return save(image, "Styles/Kestrelvane_GroupBox.png");
}

// The list panels' buttons: light strokes for the dark buttons, drawn at
// 32 x 32 so they stay sharp at twice the pixel ratio.
bool listButtons()
{
    const QColor ink(222, 222, 222);
    auto button = [&](const QString& name, const std::function<void(QPainter&)>& draw) {
        QImage image = canvas(32, 32);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(ink, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        draw(p);
        p.end();
        return save(image, "Icons/png/" + name);
    };
    // A sheet with a folded top-right corner, its top-left at (x, y).
    auto sheet = [](QPainter& p, qreal x, qreal y) {
        QPainterPath path;
        path.moveTo(x, y);
        path.lineTo(x + 10, y);
        path.lineTo(x + 16, y + 6);
        path.lineTo(x + 16, y + 22);
        path.lineTo(x, y + 22);
        path.closeSubpath();
        p.drawPath(path);
        p.drawPolyline(QPolygonF({QPointF(x + 10, y), QPointF(x + 10, y + 6), QPointF(x + 16, y + 6)}));
    };
    auto arrow = [&](QPainter& p, bool up) {
        const qreal tip = up ? 5 : 27;
        const qreal wing = up ? 14 : 18;
        p.setPen(QPen(ink, 3.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(QPointF(16, tip), QPointF(16, up ? 27 : 5));
        p.drawPolyline(QPolygonF({QPointF(7, wing), QPointF(16, tip), QPointF(25, wing)}));
    };
    // Add, remove and duplicate differ in shape, not only in a small sign
    // inside one sheet: a plus, a minus and two stacked sheets.
    bool ok = button("037__file_plus.png", [&](QPainter& p) {
        p.setPen(QPen(ink, 3.4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(16, 6), QPointF(16, 26));
        p.drawLine(QPointF(6, 16), QPointF(26, 16));
    });
    ok = button("038__file_minus.png", [&](QPainter& p) {
        p.setPen(QPen(ink, 3.4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(6, 16), QPointF(26, 16));
    }) && ok;
    ok = button("040__file_text.png", [&](QPainter& p) {
        sheet(p, 4, 3);
        p.setBrush(QColor(60, 60, 60));
        sheet(p, 12, 8);
    }) && ok;
    ok = button("003__arrow_up.png", [&](QPainter& p) { arrow(p, true); }) && ok;
    ok = button("004__arrow_down.png", [&](QPainter& p) { arrow(p, false); }) && ok;
    ok = button("145__microphone.png", [&](QPainter& p) {
        p.setBrush(ink);
        p.drawRoundedRect(QRectF(12, 3, 8, 15), 4, 4);
        p.setBrush(Qt::NoBrush);
        QPainterPath cup;
        cup.moveTo(8, 13);
        cup.cubicTo(8, 25, 24, 25, 24, 13);
        p.drawPath(cup);
        p.drawLine(QPointF(16, 22.5), QPointF(16, 28));
        p.drawLine(QPointF(11, 28.5), QPointF(21, 28.5));
    }) && ok;
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <resources/Bitmaps>\n", argv[0]);
        return 2;
    }
    g_root = QString::fromLocal8Bit(argv[1]);
    bool ok = icon();
    ok = splash(1, "Splashes/Kestrelvane_Splash_Pro.png") && ok;
    ok = splash(2, "Splashes/Kestrelvane_Splash_Pro_HDPI.png") && ok;
    ok = about(1, "Splashes/Kestrelvane_About.png") && ok;
    ok = about(2, "Splashes/Kestrelvane_About_HDPI.png") && ok;
    ok = header(1, "") && ok;
    ok = header(2, "_HDPI") && ok;
    ok = logo() && ok;
    ok = groupBoxFrame() && ok;
    ok = listButtons() && ok;
    return ok ? 0 : 1;
}
