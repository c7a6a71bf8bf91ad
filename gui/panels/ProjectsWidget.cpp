/*
 * Shows the model's projects as a one-column list and turns clicks, typed names and buttons into
 * model calls. A row's number is its project index, and refreshes go through rebuildList, which
 * reads the rows from the model again and selects the current project. New names and renames both
 * end in setProjectName, which checks first, then asks the user, and only then changes the model.
 * A job on the current project locks its removal, moving and renaming, while recording waits for
 * any job.
 */
#include "ProjectsWidget.h"

#include "ui_ProjectsWidget.h"

#include "BusyRefusals.h"
#include "KestrelvaneModel.h"
#include "KestrelvaneModelValues.h"
#include "KestrelvaneResources.h"
#include "ListPanels.h"
#include "Prompt.h"
#include "RecordDialog.h"
#include "kv_filesystem.h"
#include "kv_keyfiles.h"
#include "kv_prefs.h"

#include <QSignalBlocker>

ProjectsWidget::ProjectsWidget(KestrelvaneModel* model, QWidget* parent)
    : QWidget(parent), model(model), ui(new Ui::ProjectsWidget), delegate(QStringLiteral("Project"))
{
    KVresources_init();
    // setupUi also connects the on_<widget>_<signal> slots by name, so renaming a widget or such a
    // slot drops the connection without a compile error.
    ui->setupUi(this);
    ui->verticalLayout_2->setContentsMargins(2, 0, 2, 2);
    initList();
    refusals = new BusyRefusals(*model, this);
    refusals->watchButtons({ui->pushButton_removeProject, ui->pushButton_moveProjectUp,
                            ui->pushButton_moveProjectDown, ui->pushButton_recordProject});
    // Rows stand in project order, so a row number serves as the project index unchanged.
    refusals->watchRows(ui->treeWidget_projectList, [](int row) { return row; });
    // Listening starts last because the handlers work on the form and its list, which must exist
    // by then.
    model->addListener(this);
    model->addModifiedListener(this);
}

ProjectsWidget::~ProjectsWidget()
{
    model->removeModifiedListener(this);
    model->removeListener(this);
}

void ProjectsWidget::initList()
{
    delegate.highlightColor = QColor(252, 202, 70);
    delegate.inactiveColor = QColor(45, 45, 45);
    delegate.modifiedRole = ListPanels::kModifiedRole;
    // The view does not take ownership of a delegate; as a member it lives as long as this widget.
    ui->treeWidget_projectList->setItemDelegate(&delegate);
    ui->treeWidget_projectList->setColumnCount(1);
    ui->treeWidget_projectList->setSelectionMode(QAbstractItemView::SingleSelection);
    // If this changes the box, the toggled slot runs and writes automatic mode to the model, which
    // is the mode it already has.
    if (!model->isSemiAutomatic())
        ui->checkBox_autoRecording->setChecked(true);
}

void ProjectsWidget::updateAll()
{
    rebuildList();
}

void ProjectsWidget::rebuildList()
{
    if (movingSelection)
        return;
    QVector<ListPanels::Row> rows;
    // The last two values of a row are its modified mark and whether its name may be edited, which
    // a busy project does not allow. No row data is needed, as the row number already names the
    // project.
    for (int i = 0; i < model->projectCount(); ++i)
        rows.append({{ListPanels::rowText(model->project(i)->name)}, QVariant(), model->isProjectModified(i),
                     !model->isProjectBusy(i)});
    ListPanels::show(ui->treeWidget_projectList, rows);
    // With no projects, -1 stands for no row, whatever index the model holds.
    ListPanels::select(ui->treeWidget_projectList, model->projectCount() > 0 ? model->currentProjectIndex() : -1);
}

void ProjectsWidget::setActive(bool on)
{
    delegate.active = on;
    ListPanels::repaint(ui->treeWidget_projectList);
}

void ProjectsWidget::activate()
{
    setActive(true);
}

void ProjectsWidget::deactivate()
{
    setActive(false);
}

void ProjectsWidget::onSelectionLevelChanged(int level)
{
    // Level 0 belongs to this list: pressing one of its rows sets that level, and the highlight is
    // active only there.
    setActive(level == 0);
}

void ProjectsWidget::onCurrentProjectChanged(int)
{
    rebuildList();
    // The locks depend on which project is current, so a change of project can lock or free the
    // buttons without any job starting or ending.
    updateJobLock();
}

void ProjectsWidget::onJobRunningChanged(bool)
{
    updateJobLock();
}

bool ProjectsWidget::jobLocked() const
{
    return model->isProjectBusy(model->currentProjectIndex());
}

// Remove and move look at the current project only, record at any job. While a job works on
// project 2 alone and project 0 is current, the first three buttons stay enabled and record is
// disabled.
void ProjectsWidget::updateJobLock()
{
    const bool locked = jobLocked();
    for (QWidget* button : {ui->pushButton_removeProject, ui->pushButton_moveProjectUp, ui->pushButton_moveProjectDown})
        button->setEnabled(!locked);
    // A pass's takes are jobs, and one job runs at a time: as the Recording
    // menu, the button waits for any job.
    ui->pushButton_recordProject->setEnabled(!model->isJobRunning());
    // The busy project's row takes no new name.
    rebuildList();
}

bool ProjectsWidget::refusedWhileBusy()
{
    return refusals->refused(model->currentProjectIndex());
}

void ProjectsWidget::onProjectRenamed()
{
    rebuildList();
}

void ProjectsWidget::onProjectModifiedChanged(int, bool)
{
    rebuildList();
}

void ProjectsWidget::onSemiAutomaticModeChanged(bool semiAutomatic)
{
    // Without the blocker, setting the box would run its toggled slot and write the mode back to
    // the model that has just reported it.
    const QSignalBlocker blocker(ui->checkBox_autoRecording);
    ui->checkBox_autoRecording->setChecked(!semiAutomatic);
}

// ---------------------------------------------------------------------------
// Selection

void ProjectsWidget::on_treeWidget_projectList_itemSelectionChanged()
{
    const int row = ListPanels::selectedRow(ui->treeWidget_projectList);
    // An empty selection names no project, so the model keeps its current one.
    if (row < 0)
        return;
    // The project must change first: currentMultisampleIndex is read afterwards and then belongs
    // to the new project.
    model->selectProject(row, true);
    // The project's remembered multisample, so the other lists and the views
    // follow the new project without a change of level.
    model->selectMultisample(model->currentMultisampleIndex(), false);
}

void ProjectsWidget::on_treeWidget_projectList_itemPressed(QTreeWidgetItem*, int)
{
    // Pressing the row that is already selected changes no selection, so the level has to be set
    // here for the press to count.
    model->setSelectionLevel(0);
}

// The selection slot runs inside this call, and so do the model notices it causes directly. While
// the flag is set, rebuildList returns at once, but updateJobLock still adjusts the buttons for
// the new project. A notice queued for later would arrive after the flag is cleared and rebuild as
// usual.
void ProjectsWidget::moveSelection(bool up)
{
    movingSelection = true;
    ListPanels::moveSelection(ui->treeWidget_projectList, up);
    movingSelection = false;
}

void ProjectsWidget::selectPreviousProject()
{
    moveSelection(true);
}

void ProjectsWidget::selectNextProject()
{
    moveSelection(false);
}

// ---------------------------------------------------------------------------
// Commands

void ProjectsWidget::on_pushButton_addProject_clicked()
{
    // Checked before the prompt so that nobody types a name in vain. setProjectName repeats the
    // check because it can be called without this slot.
    if (model->projectCount() >= KV_MAX_PROJECTS) {
        Prompt::critical(this, tr("Error"), tr("Not more than %1 projects allowed!").arg(KV_MAX_PROJECTS));
        return;
    }
    QString name;
    if (!Prompt::textInput(this, tr("Add Project"), tr("Project Name:"), QString(), &name))
        return;
    setProjectName(name, true);
}

// Messages are shown in here, so callers need only the result. A new project takes the same rename
// path as an existing one, which relies on addProject making the new project current.
bool ProjectsWidget::setProjectName(const QString& name, bool isNew)
{
    std::string stored;
    QString refusal;
    // One rule with Save As, the wizard and opening: a name the record cannot
    // keep whole is refused, never cut.
    if (!ListPanels::recordName(name, &stored, &refusal)) {
        Prompt::critical(this, tr("Error"), tr("Filename/Projectname is too long!"));
        return false;
    }
    if (isNew && model->projectCount() >= KV_MAX_PROJECTS) {
        Prompt::critical(this, tr("Error"), tr("Not more than %1 projects allowed!").arg(KV_MAX_PROJECTS));
        return false;
    }
    if (stored.empty()) {
        Prompt::critical(this, tr("Error"), tr("Empty project names are not allowed!"));
        return false;
    }
    char message[KV_MSG_SIZE];
    // The stored form is checked rather than the typed text, because that form is what the project
    // file is looked up by.
    if (!KVutil_checkFileName(stored.c_str(), message, sizeof message)) {
        Prompt::critical(this, tr("Error"), QString::fromUtf8(message));
        return false;
    }
    const int found = model->findProject(stored.c_str());
    // A rename may find the project itself: with project 2 current, a hit at 2 passes and a hit at
    // 0 is refused. For a new project any hit is a duplicate.
    if (found >= 0 && (isNew || found != model->currentProjectIndex())) {
        Prompt::critical(this, tr("Error"), tr("A project with that name already exists!"));
        return false;
    }
    const KVprj* current = model->currentProject();
    // An edit that ends with the same name succeeds before the busy check and the overwrite
    // question, so a busy project gives no refusal and its own file raises no question. The
    // rebuild puts the recorded text back in the row.
    if (!isNew && current && stored == current->name) {
        rebuildList();
        return true;
    }
    // Asked before any question: a busy project keeps its name.
    if (!isNew && refusedWhileBusy())
        return false;
    // A rename to another spelling of the same file name keeps its own file.
    const bool ownFile = !isNew && current
                         && KVutil_fileNamePart(current->name) == KVutil_fileNamePart(stored.c_str());
    if (!ownFile && ModelValues::projectFileExists(stored)
        && Prompt::question(this, tr("Overwrite Confirmation"),
                            tr("A project file with that name already exists and will be overwritten. "
                               "Do you want to proceed?"),
                            QMessageBox::Yes | QMessageBox::No)
               != QMessageBox::Yes) {
        return false;
    }
    // The project is added only now, so a No to the overwrite question leaves nothing to undo. A
    // rename may ask a second question here, when it would replace key-sample files.
    if (isNew) {
        model->addProject();
    } else if (current && model->projectRenameReplacesFiles(stored)
               && !ListPanels::confirmReplacingKeySamples(this)) {
        return false;
    }
    // A rename can get this far with no project loaded, and then there is nothing to name.
    if (!model->currentProject())
        return false;
    const KVresult renamed = model->renameProject(stored);
    // removeProject takes away the current project, which after a failed addition is the one just
    // added. A failed rename of an existing project only restores the list.
    if (renamed.failed) {
        // A new project that cannot take the name is not kept nameless.
        if (isNew)
            model->removeProject();
        Prompt::critical(this, tr("Error"), QString::fromStdString(renamed.message));
        rebuildList();
        return false;
    }
    rebuildList();
    return true;
}

void ProjectsWidget::on_treeWidget_projectList_itemChanged(QTreeWidgetItem* item, int)
{
    QTreeWidget* list = ui->treeWidget_projectList;
    const int row = list->indexOfTopLevelItem(item);
    // An item that is not a top-level row gives -1, which names no project.
    if (!model->project(row))
        return;
    // The name goes to the current project. A row edited without being
    // selected first (the edit key) becomes current as a click would make it.
    const QString typed = item->text(0);
    // The typed name was copied beforehand because selecting a project can lead to rebuildList,
    // which writes the recorded names into the rows.
    if (row != model->currentProjectIndex()) {
        model->selectProject(row, true);
        model->selectMultisample(model->currentMultisampleIndex(), false);
    }
    if (setProjectName(typed, false))
        return;
    // The row goes back to the recorded name after a refusal. Signals are blocked because setText
    // raises itemChanged, which would run this slot again.
    if (const KVprj* project = model->project(row)) {
        const QSignalBlocker blocker(list);
        item->setText(0, ListPanels::rowText(project->name));
    }
}

void ProjectsWidget::on_pushButton_duplicateProject_clicked()
{
    if (model->projectCount() >= KV_MAX_PROJECTS) {
        Prompt::information(this, tr("Error"), tr("Not more than %1 projects allowed!").arg(KV_MAX_PROJECTS));
        return;
    }
    duplicateCurrentProject();
}

void ProjectsWidget::duplicateCurrentProject()
{
    const KVprj* current = model->currentProject();
    if (!current)
        return;
    const std::string name = ModelValues::uniqueProjectName(current->name);
    // An empty result means no free name was found, so the model is not touched.
    if (name.empty()) {
        Prompt::critical(this, tr("Error"),
                         tr("Cannot duplicate this project. There are too many projects with the same base name!"));
        return;
    }
    model->duplicateProject(name);
}

void ProjectsWidget::on_pushButton_removeProject_clicked()
{
    if (refusedWhileBusy())
        return;
    const KVprj* project = model->currentProject();
    if (model->projectCount() <= 0 || !project)
        return;
    // Turning this preference off skips only this question; mayCloseProject below is still asked.
    if (g_prefs.promptWhenDeleting
        && Prompt::question(this, tr("Remove Project"),
                            tr("Do you really want to remove the project \"%1\" from the list? Its files stay "
                               "on disk.")
                                .arg(ListPanels::rowText(project->name)),
                            QMessageBox::Yes | QMessageBox::No)
               != QMessageBox::Yes)
        return;
    // Asked last, so a user who has already said no is not asked about closing as well. The
    // function is tested first because calling an empty std::function throws.
    if (mayCloseProject && !mayCloseProject(model->currentProjectIndex()))
        return;
    model->removeProject();
    rebuildList();
}

void ProjectsWidget::on_pushButton_moveProjectUp_clicked()
{
    if (refusedWhileBusy())
        return;
    const int row = ListPanels::selectedRow(ui->treeWidget_projectList);
    // Row 0 has nowhere to go, and -1 means no row is selected.
    if (row <= 0 || model->projectCount() <= 0)
        return;
    // The model moves its own current project; the row was read only to test for the ends of the
    // list.
    model->moveProjectUp();
    rebuildList();
}

void ProjectsWidget::on_pushButton_moveProjectDown_clicked()
{
    if (refusedWhileBusy())
        return;
    const int row = ListPanels::selectedRow(ui->treeWidget_projectList);
    // With three projects the last row is 2, which meets 2 >= 3 - 1 and stays where it is.
    if (row < 0 || row >= model->projectCount() - 1)
        return;
    model->moveProjectDown();
    rebuildList();
}

void ProjectsWidget::on_pushButton_recordProject_clicked()
{
    recordProject();
}

void ProjectsWidget::recordProject()
{
    if (model->projectCount() <= 0 || refusedWhileBusy())
        return;
    // One multisample without its devices stops the whole pass before the dialog opens. An audio
    // input is needed in both modes, a MIDI output only in automatic mode.
    for (int i = 0; i < model->multisampleCount(); ++i) {
        const KVmsl* ms = model->multisample(i);
        if (!ModelValues::hasAudioInDevice(ms) || (!model->isSemiAutomatic() && !ModelValues::hasMidiOutDevice(ms))) {
            Prompt::information(this, tr("Information"),
                                tr("At least one of the multisamples has no valid audio/midi device!"));
            return;
        }
    }
    RecordDialog dialog(model, tr("Record all Multi-Samples in selected Project"), RecordScope::SelectedProject,
                        this);
    dialog.exec();
}

void ProjectsWidget::on_checkBox_autoRecording_toggled(bool checked)
{
    // If the model reports the new mode back during the call, setting the box must not start this
    // slot again.
    const QSignalBlocker blocker(ui->checkBox_autoRecording);
    // The box stands for automatic recording and the model stores the opposite, so a checked box
    // sends false.
    model->setSemiAutomatic(!checked);
}
