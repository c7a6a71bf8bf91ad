// The splash shown while the engine starts: the splash image with a progress
// line bottom-left and the version line bottom-right.
#pragma once

#include <QSplashScreen>

class SplashScreen : public QSplashScreen {
    Q_OBJECT
public:
    explicit SplashScreen(const QPixmap& pixmap, Qt::WindowFlags flags = Qt::WindowFlags());

    // Repaints at once: no event loop runs while the engine starts.
    void setMessage(const QString& text);
    void setVersion(const QString& text);

    // Once closed for good: its window and the backing store behind it go;
    // the object (its image and texts) stays.
    void releaseWindow() { destroy(); }

    QString message() const { return messageText; }
    QString version() const { return versionText; }

protected:
    void drawContents(QPainter* painter) override;

private:
    QString messageText;
    QString versionText;
};
