// The 150-pixel banner above the central area, painted from five embedded
// images (their "_HDPI" variants on a high-density screen).
#pragma once

#include <QPixmap>
#include <QWidget>

class HeaderWidget : public QWidget {
    Q_OBJECT
public:
    explicit HeaderWidget(QWidget* parent = nullptr);

    // The x positions and widths of the fill copies from the header image's
    // right edge to `width`, the last cut at `width`.
    static QVector<QRect> fillRects(int headerWidth, int fillWidth, int width, int height);

    const QPixmap& headerImage() const { return header; }
    const QPixmap& fillImage() const { return fill; }
    const QPixmap& typoImage() const { return typo; }
    const QPixmap& versionImage() const { return version; }
    const QPixmap& shadowImage() const { return shadow; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap header;
    QPixmap fill;
    QPixmap typo;
    QPixmap version;
    QPixmap shadow;
};
