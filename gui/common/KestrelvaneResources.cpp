/*
 * Registers the embedded resources once and reads PNG images from them; a failed read gives a null
 * image.
 */
#include "KestrelvaneResources.h"

#include "PngIconEngine.h"

#include <QImageReader>
#include <QtGlobal>

// Q_INIT_RESOURCE must be called outside any namespace.
static void initKestrelvaneResources()
{
    Q_INIT_RESOURCE(kestrelvane);
}

void KVresources_init()
{
    // The static's initialiser runs once, registering the resources before the icon engine is set
    // up.
    static const bool done = (initKestrelvaneResources(), KVicons_usePngEngine(), true);
    Q_UNUSED(done);
}

QImage KVresources_readPng(const QString& path, const QSize& size)
{
    KVresources_init();
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    if (size.isValid())
        reader.setScaledSize(size);
    return reader.read();
}
