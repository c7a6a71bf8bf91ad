#include "DockWidget.h"

#include "DockHeaderWidget.h"
#include "KestrelvaneModel.h"

#include <QCloseEvent>
#include <QMoveEvent>
#include <QWindow>

DockWidget::DockWidget(const QString& title, QWidget* parent, Qt::WindowFlags flags)
    : QDockWidget(title, parent, flags), headerWidget(new DockHeaderWidget(title, this))
{
    skip = false;
    // No context menu, and right-clicks do not reach the main window, whose
    // dock list would otherwise pop up over the dock.
    setContextMenuPolicy(Qt::PreventContextMenu);
    setTitleBarWidget(headerWidget);
    connect(headerWidget, &DockHeaderWidget::backToDockAreaClicked, this, &DockWidget::onBackToDockAreaClicked);
    connect(headerWidget, &DockHeaderWidget::closeDockWidgetClicked, this, &DockWidget::onCloseClicked);
    connect(this, &QDockWidget::topLevelChanged, this, &DockWidget::onFloatingChanged);
}

DockWidget::~DockWidget()
{
    if (model)
        model->removeListener(this);
}

void DockWidget::setModel(KestrelvaneModel* model)
{
    this->model = model;
    model->addListener(this);
}

void DockWidget::onSelectionLevelChanged(int level)
{
    if (!model)
        return;
    switch (level) {
    case 0:
        headerWidget->setTitle(tr("Project Info and Settings"));
        break;
    case 1:
        headerWidget->setTitle(tr("Multi-Sample Info and Settings"));
        break;
    case 2:
        headerWidget->setTitle(tr("Sample Info and Settings"));
        break;
    default:
        headerWidget->setTitle(tr("Info and Settings"));
        break;
    }
}

void DockWidget::closeEvent(QCloseEvent* event)
{
    // A close asked for by the program is let through, and so is any close
    // once the main window is gone: a floating dock stays shown when its
    // window closes, and the application's quit then closes it through the
    // window system; refused, it would keep the program running unseen.
    const QWidget* window = parentWidget();
    if (!isFloating() || !event->spontaneous() || !window || !window->isVisible()) {
        QDockWidget::closeEvent(event);
        return;
    }
    event->ignore();
    // Docked once the window system's close has returned: docking makes a
    // new native window in place of the one being closed.
    QMetaObject::invokeMethod(
        this, [this] { setFloating(false); }, Qt::QueuedConnection);
}

void DockWidget::showEvent(QShowEvent* event)
{
    QDockWidget::showEvent(event);
    awaitingPlacement = true;
}

void DockWidget::moveEvent(QMoveEvent* event)
{
    QDockWidget::moveEvent(event);
    if (!isFloating())
        return;
    // When a floating dock is mapped, the window system may report it at its
    // frame's first place (0,0 under openbox) rather than where it was put,
    // before it shows or just after: the layout would save that, and the
    // next start bring the dock back over the menu bar. The first report
    // after a show that differs from where it was put, and any before it
    // shows, is answered by putting it there once more. A later one is a
    // move of the shown dock and is kept.
    const bool shown = windowHandle() && windowHandle()->isExposed();
    if (event->spontaneous() && hasPlace && pos() != placed && (awaitingPlacement || !shown)) {
        awaitingPlacement = false;
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (isFloating() && hasPlace)
                    move(placed);
            },
            Qt::QueuedConnection);
        return;
    }
    placed = pos();
    hasPlace = true;
}

void DockWidget::onFloatingChanged(bool floating)
{
    if (!floating)
        hasPlace = false;
    headerWidget->setDockButtonEnabled(floating);
}

void DockWidget::onBackToDockAreaClicked()
{
    setFloating(false);
}

void DockWidget::onCloseClicked()
{
    hide();
}
