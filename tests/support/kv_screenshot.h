// Screenshots for looking at what a test built.
#pragma once

#include <QImage>
#include <QList>
#include <QString>

class QWidget;

// The widget as it draws now, laid out at its current size (shown first when
// it is a window that was never shown). Works on the offscreen platform.
QImage kvGrab(QWidget* widget);

// Saves kvGrab(widget) as "<name>.png" into the folder named by KV_SHOTS_DIR
// (created when missing) and returns the file's path; without KV_SHOTS_DIR
// nothing is saved and the result is empty. Run a test with
// KV_SHOTS_DIR=/work/shots/<branch> to collect its screenshots.
QString kvSaveScreenshot(QWidget* widget, const QString& name);
// A window with the windows over it (its dialogs), each centred over it as
// they open, framed. Drawn as they stand, without delivering posted events
// (kvGrab does): taken inside a job's report, that would deliver the job's
// end and free the job under it.
QImage kvGrabWithWindowsOver(QWidget* window, const QList<QWidget*>& over);

// The same for a picture a test made itself (a part of a grab, enlarged).
QString kvSaveImage(const QImage& image, const QString& name);

// The pixels of child's rectangle, in a grab of its window, that differ
// clearly in lightness from the rectangle's top-left pixel: the text, lines
// and pictures drawn there. 0 when child is not on the grab.
int kvInkIn(const QImage& windowGrab, QWidget* window, QWidget* child);
