// The compact title bar of every dock: a grey 22-pixel bar with the centred
// title and a "D" button that docks a floating dock back. Its close button is
// never shown, so docks cannot be closed.
#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class DockHeaderWidget;
}

class DockHeaderWidget : public QWidget {
    Q_OBJECT
public:
    DockHeaderWidget(const QString& title, QWidget* parent);
    ~DockHeaderWidget() override;

    void setTitle(const QString& text);
    QString title() const;
    void setDockButtonEnabled(bool enabled);

signals:
    void backToDockAreaClicked();
    void closeDockWidgetClicked();

private slots:
    void on_pushButton_dock_clicked();
    void on_pushButton_close_clicked();

private:
    std::unique_ptr<Ui::DockHeaderWidget> ui;
};
