// The program's one look: Fusion under a proxy that measures group boxes and
// the sub-controls of complex controls as the common style does, the dark
// palette with the blue highlight, and the blue tool tips.
#pragma once

#include <QPalette>
#include <QProxyStyle>

class QApplication;

class KestrelvaneStyle : public QProxyStyle {
    Q_OBJECT
public:
    KestrelvaneStyle();
    ~KestrelvaneStyle() override;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    // Separator lines (a frame shaped as a line, sunken or raised) in the
    // palette's mid colour: Fusion draws them with the light role, white here.
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
                         const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
                           const QWidget* widget = nullptr) const override;
    // A disabled icon in the disabled text's grey, shaded by its own
    // brightness: Fusion greys an icon towards the window's colour, which
    // leaves the program's white icons white on the dark palette, so a
    // greyed icon button looked like an enabled one. Other modes as Fusion.
    QPixmap generatedIconPixmap(QIcon::Mode mode, const QPixmap& pixmap, const QStyleOption* option) const override;

    static QPalette darkPalette();
    // Installs a new style, the dark palette and the tool-tip sheet on the
    // application, in this order; the application owns the style.
    static void install(QApplication* application);

    static const char toolTipStyleSheet[];
    // The main window's own sheet: checked push buttons in the highlight blue.
    static const char checkedButtonStyleSheet[];

private:
    // The common style's measures; Fusion only paints.
    QCommonStyle* common;
};
