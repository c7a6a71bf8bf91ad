// A control that a busy project's job refuses is greyed; used all the same,
// it gives the same "Project in Use" box as its command would, before any
// question. Qt turns a click on a greyed button, a greyed menu entry or its
// shortcut into nothing, and a double-click or the edit key on a row that
// takes no name into nothing: these are caught here, so that every way to a
// refused command says why.
#pragma once

#include <QObject>

#include <functional>

class KestrelvaneModel;
class QAbstractButton;
class QAction;
class QTreeWidget;
class QWidget;

class BusyRefusals : public QObject {
public:
    // The boxes open over `parent`.
    BusyRefusals(const KestrelvaneModel& model, QWidget* parent);

    // A click on these buttons while they are greyed: the current project's.
    void watchButtons(const QList<QAbstractButton*>& buttons);
    // A double-click or the edit key on a row that takes no name;
    // `projectOfRow` gives the project the row's name belongs to.
    void watchRows(QTreeWidget* list, std::function<int(int row)> projectOfRow);
    // The action's shortcut and a click on its menu entry while it is
    // greyed: the current project's, or the one `projectOfAction` gives.
    // `window` holds the shortcut.
    void watchAction(QAction* action, QWidget* window, std::function<int()> projectOfAction = {});

    // Shows the refusal while a job works on the project: true then.
    bool refused(int projectIndex) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const KestrelvaneModel& model;
    QWidget* parentWidget;
    QList<QAction*> actions;
    QList<std::function<int()>> projectsOfActions;
    QList<QTreeWidget*> lists;
    QList<std::function<int(int)>> projectsOfRows;
};
