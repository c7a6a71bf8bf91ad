// The program's embedded images (icon, splash, header, logo, group-box frame)
// live in this static library; a static library's resources must be
// registered once before the first use.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

// Also makes icons read from PNG files use PngIconEngine.
void KVresources_init();

// Reads one of the program's own PNG images, scaled to `size` when one is
// given. The format is named, not guessed by asking every image plug-in, and
// QPixmap's cache keeps no second reference to the image.
QImage KVresources_readPng(const QString& path, const QSize& size = QSize());
