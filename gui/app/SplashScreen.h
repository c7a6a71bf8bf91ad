// The splash shown while the engine starts: the splash image with a progress
// line bottom-left and the version line bottom-right.
#pragma once

#include <QSplashScreen>

class SplashScreen : public QSplashScreen {
    Q_OBJECT
public:
    // The image file and the pixel ratio it is drawn for.
    SplashScreen(const QString& imageFile, qreal pixelRatio, Qt::WindowFlags flags = Qt::WindowFlags());

    // Repaints at once: no event loop runs while the engine starts.
    void setMessage(const QString& text);
    void setVersion(const QString& text);

    // Once closed for good: its window, the backing store behind it and the
    // decoded image go; the object and its texts stay.
    void releaseWindow();
    // The splash image, decoded again from its file after the release.
    QPixmap pixmap();

    QString message() const { return messageText; }
    QString version() const { return versionText; }

protected:
    void drawContents(QPainter* painter) override;

private:
    QPixmap loadImage() const;

    QString imageFile;
    qreal pixelRatio;
    bool released = false;
    QString messageText;
    QString versionText;
};
