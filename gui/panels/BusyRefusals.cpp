/*
 * Catches clicks, shortcuts and edit keys that a disabled control would swallow and answers them
 * with the refusal box. The watch methods install this object as event filter and store, for rows
 * and actions, a callback that names the project; it is asked at the moment of use, so it follows
 * later changes. refused() shows the box, and its result is also the filter's answer: true
 * consumes the event, false lets the widget have it.
 */
#include "BusyRefusals.h"

#include "KestrelvaneModel.h"
#include "ProgressDialog.h"

#include <QAbstractButton>
#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QShortcut>
#include <QTreeWidget>

BusyRefusals::BusyRefusals(const KestrelvaneModel& model, QWidget* parent)
    : QObject(parent), model(model), parentWidget(parent)
{
}

bool BusyRefusals::refused(int projectIndex) const
{
    return ProgressDialog::refusedWhileBusy(parentWidget, model, projectIndex);
}

void BusyRefusals::watchButtons(const QList<QAbstractButton*>& buttons)
{
    for (QAbstractButton* button : buttons)
        button->installEventFilter(this);
}

void BusyRefusals::watchRows(QTreeWidget* list, std::function<int(int row)> projectOfRow)
{
    // lists and projectsOfRows grow together, because eventFilter uses one index for both. The
    // same holds for actions and projectsOfActions.
    lists << list;
    projectsOfRows << projectOfRow;
    list->installEventFilter(this);
    // A double-click on a row that takes no name starts no edit.
    connect(list, &QTreeWidget::itemDoubleClicked, this, [this, list, projectOfRow](QTreeWidgetItem* item) {
        if (!item->flags().testFlag(Qt::ItemIsEditable))
            refused(projectOfRow(list->indexOfTopLevelItem(item)));
    });
}

void BusyRefusals::watchAction(QAction* action, QWidget* window, std::function<int()> projectOfAction)
{
    if (!projectOfAction)
        projectOfAction = [this] { return model.currentProjectIndex(); };
    actions << action;
    projectsOfActions << projectOfAction;
    // A greyed action's own shortcut is switched off: this one stands in for
    // it while it is greyed, and only then, so the two never compete.
    if (!action->shortcut().isEmpty()) {
        auto* stand = new QShortcut(action->shortcut(), window);
        stand->setEnabled(!action->isEnabled());
        connect(action, &QAction::changed, stand, [action, stand] { stand->setEnabled(!action->isEnabled()); });
        connect(stand, &QShortcut::activated, this, [this, projectOfAction] { refused(projectOfAction()); });
    }
    // Only menus that hold the action by now are covered, so it has to be in its menus before it
    // is watched.
    for (QWidget* entry : action->associatedWidgets())
        if (qobject_cast<QMenu*>(entry))
            entry->installEventFilter(this);
}

bool BusyRefusals::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        // A greyed button takes the press and the release and does nothing.
        if (auto* button = qobject_cast<QAbstractButton*>(watched)) {
            return !button->isEnabled() && button->rect().contains(mouse->pos())
                   && refused(model.currentProjectIndex());
        }
        // A greyed menu entry keeps its menu open and does nothing.
        if (auto* menu = qobject_cast<QMenu*>(watched)) {
            QAction* entry = menu->actionAt(mouse->pos());
            const int i = actions.indexOf(entry);
            // Busy is checked before the menu is closed: an entry greyed for another reason
            // behaves as usual and its menu stays open.
            if (!entry || entry->isEnabled() || i < 0 || !model.isProjectBusy(projectsOfActions[i]()))
                return false;
            menu->close();
            return refused(projectsOfActions[i]());
        }
        return false;
    }
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F2) {
        const int i = lists.indexOf(qobject_cast<QTreeWidget*>(watched));
        QTreeWidgetItem* item = i >= 0 ? lists[i]->currentItem() : nullptr;
        // A watched object that is no known list gives index -1 and no item. An editable row is
        // left to the list, which handles the key itself.
        if (item && !item->flags().testFlag(Qt::ItemIsEditable))
            return refused(projectsOfRows[i](lists[i]->indexOfTopLevelItem(item)));
    }
    return false;
}
