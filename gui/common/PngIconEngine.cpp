// The plug-in below is linked into the program, not loaded from a folder.
#define QT_STATICPLUGIN

#include "PngIconEngine.h"

#include <QApplication>
#include <QFileInfo>
#include <QIconEnginePlugin>
#include <QImageReader>
#include <QPainter>
#include <QPaintDevice>
#include <QStyle>
#include <QStyleOption>
#include <QtPlugin>

namespace {

QPixmap readPixmap(const QString& fileName)
{
    QImageReader reader(fileName, "png");
    reader.setAutoDetectImageFormat(false);
    QImage image = reader.read();
    if (image.isNull())
        image = QImage(fileName);  // not a PNG after all: let Qt find what it is
    return QPixmap::fromImage(std::move(image));
}

QIcon::State other(QIcon::State state)
{
    return state == QIcon::On ? QIcon::Off : QIcon::On;
}

}  // namespace

PngIconEngine::PngIconEngine(const PngIconEngine& other) : QIconEngine(other), images(other.images) {}

void PngIconEngine::addFile(const QString& fileName, const QSize& size, QIcon::Mode mode, QIcon::State state)
{
    if (fileName.isEmpty() || !QFileInfo::exists(fileName))
        return;
    // The header gives the size; the pixels are read when first drawn.
    QImageReader reader(fileName, "png");
    reader.setAutoDetectImageFormat(false);
    QSize known = reader.canRead() ? reader.size() : QSize();
    if (!known.isValid()) {
        // Missing, or not a PNG after all: Qt's reader decides.
        QImageReader any(fileName);
        if (any.format().isEmpty())
            return;
        known = any.size();
    }
    images.append(Image{fileName, size.isValid() && !size.isEmpty() ? size : known, mode, state, QPixmap()});
    drawn.clear();
}

void PngIconEngine::addPixmap(const QPixmap& pixmap, QIcon::Mode mode, QIcon::State state)
{
    if (pixmap.isNull())
        return;
    images.append(Image{QString(), pixmap.size(), mode, state, pixmap});
    drawn.clear();
}

QSize PngIconEngine::sizeOf(Image& image)
{
    if (!image.size.isValid()) {
        image.pixmap = readPixmap(image.fileName);
        image.size = image.pixmap.size();
    }
    return image.size;
}

// Of the images of one mode and state: the smallest with at least the area
// asked for, or else the largest.
PngIconEngine::Image* PngIconEngine::bestSize(const QSize& size, QIcon::Mode mode, QIcon::State state)
{
    Image* best = nullptr;
    for (Image& image : images) {
        if (image.mode != mode || image.state != state)
            continue;
        const QSize s = sizeOf(image);
        if (!best) {
            best = &image;
            continue;
        }
        const QSize b = best->size;
        const qint64 wanted = qint64(size.width()) * size.height();
        const qint64 area = qint64(s.width()) * s.height();
        const qint64 bestArea = qint64(b.width()) * b.height();
        const bool covers = area >= wanted;
        const bool bestCovers = bestArea >= wanted;
        if (covers ? (!bestCovers || area < bestArea) : (!bestCovers && area > bestArea))
            best = &image;
    }
    return best;
}

// An image of the mode and state asked for; failing that, the normal form
// of the same state (the style makes the disabled or selected form from it),
// and then the nearest of the others.
PngIconEngine::Image* PngIconEngine::bestMatch(const QSize& size, QIcon::Mode mode, QIcon::State state)
{
    const QIcon::Mode modes[] = {mode, QIcon::Normal, QIcon::Active, QIcon::Disabled, QIcon::Selected};
    for (const QIcon::State s : {state, other(state)})
        for (const QIcon::Mode m : modes)
            if (Image* image = bestSize(size, m, s))
                return image;
    return nullptr;
}

QSize PngIconEngine::actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state)
{
    Image* image = bestMatch(size, mode, state);
    if (!image)
        return QSize();
    QSize actual = image->size;
    if (actual.isEmpty())
        return QSize();
    if (actual.width() > size.width() || actual.height() > size.height()) {
        actual.scale(size, Qt::KeepAspectRatio);
        actual = actual.expandedTo(QSize(1, 1));
    }
    return actual;
}

QPixmap PngIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state)
{
    Image* image = bestMatch(size, mode, state);
    if (!image)
        return QPixmap();
    const QSize actual = actualSize(size, mode, state);
    for (const Drawn& d : drawn)
        if (d.size == actual && d.mode == mode && d.state == state)
            return d.pixmap;

    if (image->pixmap.isNull())
        image->pixmap = readPixmap(image->fileName);
    QPixmap result = image->pixmap;
    if (result.isNull())
        return result;
    if (result.size() != actual)
        result = result.scaled(actual, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (image->mode != mode && mode != QIcon::Normal && qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QStyleOption option;
        option.palette = QApplication::palette();
        const QPixmap styled = QApplication::style()->generatedIconPixmap(mode, result, &option);
        if (!styled.isNull())
            result = styled;
    }
    drawn.append(Drawn{actual, mode, state, result});
    return result;
}

void PngIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state)
{
    // As Qt's own engine: a pixmap of the device's pixels only where the
    // program asks for high-density pixmaps.
    const qreal ratio = QCoreApplication::testAttribute(Qt::AA_UseHighDpiPixmaps) && painter->device()
                            ? painter->device()->devicePixelRatioF()
                            : 1.0;
    painter->drawPixmap(rect, pixmap(rect.size() * ratio, mode, state));
}

QString PngIconEngine::key() const
{
    return QStringLiteral("KVpngIconEngine");
}

QIconEngine* PngIconEngine::clone() const
{
    return new PngIconEngine(*this);
}

void PngIconEngine::virtual_hook(int id, void* data)
{
    switch (id) {
    case QIconEngine::AvailableSizesHook: {
        auto& arg = *static_cast<QIconEngine::AvailableSizesArgument*>(data);
        arg.sizes.clear();
        for (Image& image : images)
            if (image.mode == arg.mode && image.state == arg.state && !sizeOf(image).isEmpty())
                arg.sizes.append(image.size);
        break;
    }
    case QIconEngine::IsNullHook:
        *static_cast<bool*>(data) = images.isEmpty();
        break;
    default:
        QIconEngine::virtual_hook(id, data);
    }
}

// The factory QIcon asks for files ending in ".png".
class KVpngIconEnginePlugin : public QIconEnginePlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QIconEngineFactoryInterface_iid FILE "PngIconEngine.json")

public:
    // QIcon adds the file itself once the engine is made.
    QIconEngine* create(const QString&) override { return new PngIconEngine; }
};

#include "PngIconEngine.moc"

void KVicons_usePngEngine()
{
    static const bool done = (qRegisterStaticPluginFunction(qt_static_plugin_KVpngIconEnginePlugin()), true);
    Q_UNUSED(done);
}
