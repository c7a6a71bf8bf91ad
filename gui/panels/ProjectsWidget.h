// The Projects dock: the loaded projects by name in project order. The user
// adds, removes, duplicates, reorders, renames in place and records projects
// and switches semi-automatic recording. The list keeps no data of its own: it
// follows the records whenever the model reports a change of the current
// project, and turns a selection into a model selection.
#pragma once

#include "HighlightItemDelegate.h"
#include "KestrelvaneModel.h"
#include "KestrelvaneModelListener.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace Ui {
class ProjectsWidget;
}
class BusyRefusals;
class QTreeWidgetItem;

class ProjectsWidget : public QWidget, public KestrelvaneModelListener, public KestrelvaneModifiedListener {
    Q_OBJECT
public:
    ProjectsWidget(KestrelvaneModel* model, QWidget* parent = nullptr);
    ~ProjectsWidget() override;

    void rebuildList();
    // Move the selection one row; the main window's shortcuts call them.
    void selectPreviousProject();
    void selectNextProject();
    // Applies a typed name to a new project (isNew) or to the current one;
    // false when it was refused.
    bool setProjectName(const QString& name, bool isNew);
    void duplicateCurrentProject();
    void recordProject();

    void onSelectionLevelChanged(int level) override;
    void onCurrentProjectChanged(int projectIndex) override;
    void onJobRunningChanged(bool running) override;
    void onProjectRenamed() override;
    void onSemiAutomaticModeChanged(bool semiAutomatic) override;
    void onProjectModifiedChanged(int projectIndex, bool modified) override;

    // Asked before the remove button closes a project; false keeps it. The
    // main window sets it to its Save / Discard / Cancel question. Unset:
    // the project goes.
    std::function<bool(int projectIndex)> mayCloseProject;

public slots:
    void updateAll();
    void activate();
    void deactivate();

private slots:
    void on_pushButton_addProject_clicked();
    void on_pushButton_removeProject_clicked();
    void on_pushButton_duplicateProject_clicked();
    void on_pushButton_moveProjectUp_clicked();
    void on_pushButton_moveProjectDown_clicked();
    void on_pushButton_recordProject_clicked();
    void on_checkBox_autoRecording_toggled(bool checked);
    void on_treeWidget_projectList_itemSelectionChanged();
    void on_treeWidget_projectList_itemPressed(QTreeWidgetItem* item, int column);
    void on_treeWidget_projectList_itemChanged(QTreeWidgetItem* item, int column);

private:
    void initList();
    void moveSelection(bool up);
    // Remove and move wait while a job works on the current project.
    void updateJobLock();
    bool jobLocked() const;
    // Shows why the current project holds still while a job works on it.
    bool refusedWhileBusy();
    BusyRefusals* refusals = nullptr;
    void setActive(bool on);

    KestrelvaneModel* model;
    std::unique_ptr<Ui::ProjectsWidget> ui;
    HighlightItemDelegate delegate;
    // Set while the shortcuts move the selection: the notifications that the
    // move causes must not rebuild the list under the user's keys.
    bool movingSelection = false;
};
