// The Multi-Samples dock: the multisamples (velocity layers) of the current
// project. The user adds, removes, duplicates (with Shift also their key-sample
// files), reorders, renames in place and records them, and switches
// semi-automatic recording. A multisample's key-sample files carry its name,
// so a rename moves them.
#pragma once

#include "HighlightItemDelegate.h"
#include "KestrelvaneModelListener.h"

#include <QWidget>

#include <memory>

namespace Ui {
class MultisampleWidget;
}
class KestrelvaneModel;
class BusyRefusals;
class QTreeWidgetItem;

class MultisampleWidget : public QWidget, public KestrelvaneModelListener {
    Q_OBJECT
public:
    MultisampleWidget(KestrelvaneModel* model, QWidget* parent = nullptr);
    ~MultisampleWidget() override;

    void rebuildList();
    void selectPreviousMultisample();
    void selectNextMultisample();
    // Applies a typed name to a new multisample (isNew) or to the current
    // one; false when it was refused.
    bool setMultisampleName(const QString& name, bool isNew);
    void duplicateCurrentMultisample(bool copyFiles);
    void recordMultisample();

    void onSelectionLevelChanged(int level) override;
    void onCurrentProjectChanged(int projectIndex) override;
    void onJobRunningChanged(bool running) override;
    void onProjectRenamed() override;
    void onCurrentMultisampleChanged(int multisampleIndex) override;
    void onSemiAutomaticModeChanged(bool semiAutomatic) override;

private slots:
    void on_pushButton_addMultisample_clicked();
    void on_pushButton_removeMultisample_clicked();
    void on_pushButton_duplicateMultisample_clicked();
    void on_pushButton_moveMultisampleUp_clicked();
    void on_pushButton_moveMultisampleDown_clicked();
    void on_pushButton_recordMultisample_clicked();
    void on_checkBox_autoRecording_toggled(bool checked);
    void on_treeWidget_multisampleList_itemSelectionChanged();
    void on_treeWidget_multisampleList_itemPressed(QTreeWidgetItem* item, int column);
    void on_treeWidget_multisampleList_itemChanged(QTreeWidgetItem* item, int column);

private:
    void moveSelection(bool up);
    // Remove and move wait while a job works on the current project.
    void updateJobLock();
    bool jobLocked() const;
    // Shows why the current project's layers hold still while a job works on it.
    bool refusedWhileBusy();
    BusyRefusals* refusals = nullptr;

    KestrelvaneModel* model;
    std::unique_ptr<Ui::MultisampleWidget> ui;
    HighlightItemDelegate delegate;
    // Set while the shortcuts move the selection (see the project list).
    bool movingSelection = false;
};
