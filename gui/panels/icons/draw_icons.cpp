// Draws the list panels' button images. Not part of the build: the PNG files
// beside it are committed. To draw them again:
//   g++ -std=c++17 -fPIC draw_icons.cpp $(pkg-config --cflags --libs Qt5Gui) -o /tmp/draw_icons
//   QT_QPA_PLATFORM=offscreen /tmp/draw_icons gui/panels/icons
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <functional>

namespace {

// Both sides of the square canvas in pixels. The shapes below use fixed coordinates on this
// 32-pixel grid, so another size would not scale them.
const int kSize = 32;
const QColor kInk(222, 222, 222);

// Gives the callback a transparent image and a painter with a rounded 2.4-wide outline and no
// fill. Each image gets its own painter, so pen or brush changes in one callback do not reach the
// next.
void save(const QString& folder, const QString& name, const std::function<void(QPainter&)>& draw)
{
    QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kInk, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    draw(p);
    // Painting ends before the image is written, so no painter is still active on it.
    p.end();
    image.save(folder + "/" + name);
}

// A sheet with a folded top-right corner.
void sheet(QPainter& p)
{
    QPainterPath path;
    path.moveTo(7, 3);
    path.lineTo(19, 3);
    path.lineTo(26, 10);
    path.lineTo(26, 29);
    path.lineTo(7, 29);
    path.closeSubpath();
    p.drawPath(path);
    // The fold: down from the top edge to (19, 10), then right to meet the cut corner's lower end.
    p.drawPolyline(QPolygonF({QPointF(19, 3), QPointF(19, 10), QPointF(26, 10)}));
}

void arrow(QPainter& p, bool up)
{
    // y grows downwards, so an upward arrow has its tip at 5 and its tail at 27. The wings end 9
    // pixels behind the tip: 5 + 9 = 14, or 27 - 9 = 18.
    const qreal tip = up ? 5 : 27;
    const qreal tail = up ? 27 : 5;
    const qreal wing = up ? 14 : 18;
    p.setPen(QPen(kInk, 3.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(16, tip), QPointF(16, tail));
    p.drawPolyline(QPolygonF({QPointF(7, wing), QPointF(16, tip), QPointF(25, wing)}));
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");

    save(folder, "037__file_plus.png", [](QPainter& p) {
        sheet(p);
        // Both strokes are 11 long and cross at (16.5, 18.5).
        p.drawLine(QPointF(16.5, 13), QPointF(16.5, 24));
        p.drawLine(QPointF(11, 18.5), QPointF(22, 18.5));
    });
    save(folder, "038__file_minus.png", [](QPainter& p) {
        sheet(p);
        p.drawLine(QPointF(11, 18.5), QPointF(22, 18.5));
    });
    save(folder, "040__file_text.png", [](QPainter& p) {
        sheet(p);
        // The first line stops at 16, the others at 22.
        for (qreal y : {14.0, 19.0, 24.0})
            p.drawLine(QPointF(11, y), QPointF(y == 14.0 ? 16 : 22, y));
    });
    save(folder, "003__arrow_up.png", [](QPainter& p) { arrow(p, true); });
    save(folder, "004__arrow_down.png", [](QPainter& p) { arrow(p, false); });
    save(folder, "145__microphone.png", [](QPainter& p) {
        p.setBrush(kInk);
        p.drawRoundedRect(QRectF(12, 3, 8, 15), 4, 4);
        // Without this reset the open cup path would be filled as well.
        p.setBrush(Qt::NoBrush);
        QPainterPath cup;
        cup.moveTo(8, 13);
        // The curve is lowest at its middle, y = (13 + 3*25 + 3*25 + 13) / 8 = 22, just above
        // where the stem starts.
        cup.cubicTo(8, 25, 24, 25, 24, 13);
        p.drawPath(cup);
        p.drawLine(QPointF(16, 22.5), QPointF(16, 28));
        p.drawLine(QPointF(11, 28.5), QPointF(21, 28.5));
    });
    return 0;
}
