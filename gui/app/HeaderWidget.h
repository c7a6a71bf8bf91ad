// The 150-pixel banner above the central area, painted from five embedded
// images (their "_HDPI" variants on a high-density screen); narrower than the
// header image it shrinks in proportion.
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
    const QPixmap& versionImage() const { return version; }
    const QPixmap& shadowImage() const { return shadow; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr int kHeight = 150;
    // The header image's width in device-independent pixels.
    int imageWidth() const;
    // The banner's scale at `width`: 1 from the image's width up.
    double shrink(int width) const;

    QPixmap header;
    QPixmap fill;
    QPixmap version;
    QPixmap shadow;
};
