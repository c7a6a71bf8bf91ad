// Icons read from PNG files (the forms' icon sets, the style's standard
// icons) are drawn by this engine. Qt's own engine finds a file's format by
// asking every image plug-in, which loads all of them (GIF, ICO, JPEG, SVG and
// their libraries) with the first icon; this one names the format. It gives
// the same pixmaps: the closest size, scaled down smoothly, and the disabled
// and selected forms made by the style.
#pragma once

#include <QIconEngine>
#include <QPixmap>
#include <QVector>

class PngIconEngine : public QIconEngine
{
public:
    PngIconEngine() = default;
    PngIconEngine(const PngIconEngine& other);

    void addFile(const QString& fileName, const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    void addPixmap(const QPixmap& pixmap, QIcon::Mode mode, QIcon::State state) override;
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QString key() const override;
    QIconEngine* clone() const override;
    void virtual_hook(int id, void* data) override;

private:
    struct Image {
        QString fileName;  // empty for an added pixmap
        QSize size;        // invalid until known
        QIcon::Mode mode;
        QIcon::State state;
        QPixmap pixmap;    // read when first drawn
    };
    struct Drawn {
        QSize size;
        QIcon::Mode mode;
        QIcon::State state;
        QPixmap pixmap;
    };

    QSize sizeOf(Image& image);
    Image* bestMatch(const QSize& size, QIcon::Mode mode, QIcon::State state);
    Image* bestSize(const QSize& size, QIcon::Mode mode, QIcon::State state);

    QVector<Image> images;
    QVector<Drawn> drawn;  // pixmaps already scaled or styled, by request
};

// Makes QIcon use PngIconEngine for files ending in ".png". Called once
// before the first window is built; later calls do nothing.
void KVicons_usePngEngine();
