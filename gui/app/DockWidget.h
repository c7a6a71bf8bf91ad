// A dock of the main window with the compact title bar. Only the Info and
// Settings dock gets the model: its bar names the level its panel shows.
#pragma once

#include "KestrelvaneModelListener.h"

#include <QDockWidget>
#include <QPoint>

class DockHeaderWidget;
class KestrelvaneModel;

class DockWidget : public QDockWidget, public KestrelvaneModelListener {
    Q_OBJECT
public:
    DockWidget(const QString& title, QWidget* parent, Qt::WindowFlags flags = Qt::WindowFlags());
    ~DockWidget() override;

    // Registers the dock as a model listener.
    void setModel(KestrelvaneModel* model);
    DockHeaderWidget* header() const { return headerWidget; }

    void onSelectionLevelChanged(int level) override;

protected:
    // Nothing in the window closes a dock, so a closed dock would have no way
    // back: a floating dock that the window manager closes (Alt+F4) goes
    // back to its place in the dock area instead, while the main window is
    // shown; once it has closed, the dock closes too, so that quit ends.
    void closeEvent(QCloseEvent* event) override;
    // A floating dock stays where it was put (dragged, floated, restored).
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private slots:
    void onFloatingChanged(bool floating);
    void onBackToDockAreaClicked();
    void onCloseClicked();

private:
    DockHeaderWidget* headerWidget;
    KestrelvaneModel* model = nullptr;
    // Where the floating dock was put last, by the program or by a move
    // while it was shown.
    QPoint placed;
    bool hasPlace = false;
    // Shown, and the window system's report of its place not yet answered.
    bool awaitingPlacement = false;
};
