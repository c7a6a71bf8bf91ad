// The main window's central area: the header banner above either the logo or
// the waveform editor's central widget.
#pragma once

#include <QWidget>

class HeaderWidget;
class LogoWidget;
class QVBoxLayout;

class CentralWidgetHolder : public QWidget {
    Q_OBJECT
public:
    // The holder takes the central widget into its tree; it is not in the
    // layout until it is first shown.
    CentralWidgetHolder(QWidget* centralWidget, QWidget* headerParent);

    // true: the central widget replaces the logo; false: the reverse.
    void showCentralWidget(bool show);
    void setHeaderVisible(bool visible);
    bool isHeaderVisible() const;
    void toggleHeader();

    HeaderWidget* header() const { return headerWidget; }
    LogoWidget* logo() const { return logoWidget; }
    QWidget* central() const { return centralWidget; }

private:
    QWidget* centralWidget;
    QVBoxLayout* layout;
    HeaderWidget* headerWidget;
    LogoWidget* logoWidget;
};
