/*
 * Lists the current project's multisamples and turns the user's clicks, edits and shortcuts into
 * calls on the model. The model holds the data: commands change it, and rebuildList() then draws
 * the rows and the selection from it again, as it does when the model notifies this listener.
 * Adding and renaming both end in setMultisampleName(), which checks a name before anything is
 * changed. Commands that alter layers first ask whether a job is working on the project, because
 * its layers must hold still meanwhile.
 */
#include "MultisampleWidget.h"

#include "ui_MultisampleWidget.h"

#include "BusyRefusals.h"
#include "KestrelvaneModel.h"
#include "KestrelvaneModelValues.h"
#include "KestrelvaneResources.h"
#include "ListPanels.h"
#include "Prompt.h"
#include "RecordDialog.h"
#include "kv_keyfiles.h"
#include "kv_prefs.h"

#include <QGuiApplication>
#include <QSignalBlocker>

MultisampleWidget::MultisampleWidget(KestrelvaneModel* model, QWidget* parent)
    : QWidget(parent), model(model), ui(new Ui::MultisampleWidget), delegate(QStringLiteral("Multisamples"))
{
    KVresources_init();
    ui->setupUi(this);
    delegate.highlightColor = QColor(254, 127, 45);
    delegate.inactiveColor = QColor(45, 45, 45);
    // The box shows the opposite of the model's flag: checked means not semi-automatic. If this
    // toggles it, the slot writes the same false back to the model.
    if (!model->isSemiAutomatic())
        ui->checkBox_autoRecording->setChecked(true);
    ui->treeWidget_multisampleList->setItemDelegate(&delegate);
    ui->verticalLayout_2->setContentsMargins(2, 0, 2, 2);
    refusals = new BusyRefusals(*model, this);
    refusals->watchButtons({ui->pushButton_addMultisample, ui->pushButton_removeMultisample,
                            ui->pushButton_moveMultisampleUp, ui->pushButton_moveMultisampleDown,
                            ui->pushButton_duplicateMultisample, ui->pushButton_recordMultisample});
    // All rows here belong to one project, so whichever row is meant, the current project's index
    // is the one to check.
    refusals->watchRows(ui->treeWidget_multisampleList, [model](int) { return model->currentProjectIndex(); });
    // Registered last, since the callbacks use the form, the delegate and the refusals set up
    // above.
    model->addListener(this);
}

MultisampleWidget::~MultisampleWidget()
{
    // The model must not go on calling a widget that is gone.
    model->removeListener(this);
}

void MultisampleWidget::rebuildList()
{
    // While a shortcut moves the selection, the list already shows the new row, so a notification
    // caused by that move must not reset the rows or the selection midway.
    if (movingSelection)
        return;
    QVector<ListPanels::Row> rows;
    // The rows carry no user data and no modified mark, and can be edited only while no job works
    // on the project.
    for (int i = 0; i < model->multisampleCount(); ++i)
        rows.append({{ListPanels::rowText(model->multisample(i)->name)}, QVariant(), false, !jobLocked()});
    ListPanels::show(ui->treeWidget_multisampleList, rows);
    // Without a current multisample the index becomes -1, which clears the selection.
    ListPanels::select(ui->treeWidget_multisampleList,
                     model->currentMultisample() ? model->currentMultisampleIndex() : -1);
}

void MultisampleWidget::onSelectionLevelChanged(int level)
{
    // Level 1 stands for this list: pressing a row or moving a multisample sets it, and the
    // delegate then paints the list as the active one.
    delegate.active = level == 1;
    ListPanels::repaint(ui->treeWidget_multisampleList);
}

void MultisampleWidget::onCurrentProjectChanged(int)
{
    rebuildList();
    updateJobLock();
}

void MultisampleWidget::onJobRunningChanged(bool)
{
    updateJobLock();
}

bool MultisampleWidget::jobLocked() const
{
    return model->isProjectBusy(model->currentProjectIndex());
}

void MultisampleWidget::updateJobLock()
{
    // Two different conditions apply: the editing buttons depend on a job in this project, the
    // record button on a job anywhere. A job on another project therefore disables recording but
    // leaves adding and renaming open.
    const bool locked = jobLocked();
    // A new layer is named at once, and a busy project's layers take no name.
    for (QWidget* button : {ui->pushButton_addMultisample, ui->pushButton_removeMultisample,
                            ui->pushButton_moveMultisampleUp, ui->pushButton_moveMultisampleDown,
                            ui->pushButton_duplicateMultisample})
        button->setEnabled(!locked);
    // A pass's takes are jobs, and one job runs at a time: as the Recording
    // menu, the button waits for any job.
    ui->pushButton_recordMultisample->setEnabled(!model->isJobRunning());
    // The busy project's layers take no new name.
    rebuildList();
}

bool MultisampleWidget::refusedWhileBusy()
{
    return refusals->refused(model->currentProjectIndex());
}

void MultisampleWidget::onProjectRenamed()
{
    rebuildList();
}

void MultisampleWidget::onCurrentMultisampleChanged(int)
{
    rebuildList();
}

void MultisampleWidget::onSemiAutomaticModeChanged(bool semiAutomatic)
{
    // The model has changed already; without the blocker the toggled slot would write the mode
    // back to it.
    const QSignalBlocker blocker(ui->checkBox_autoRecording);
    ui->checkBox_autoRecording->setChecked(!semiAutomatic);
}

// ---------------------------------------------------------------------------
// Selection

void MultisampleWidget::on_treeWidget_multisampleList_itemSelectionChanged()
{
    // The result is -1 when no row or several rows are selected, including the moment between the
    // two steps of a shortcut move. The model then keeps its current multisample.
    const int row = ListPanels::selectedRow(ui->treeWidget_multisampleList);
    if (row >= 0)
        model->selectMultisample(row, true);
}

void MultisampleWidget::on_treeWidget_multisampleList_itemPressed(QTreeWidgetItem*, int)
{
    model->setSelectionLevel(1);
}

void MultisampleWidget::moveSelection(bool up)
{
    // The flag covers only the move itself. The selection handler runs inside it and passes the
    // new row to the model, while rebuildList() returns at once.
    movingSelection = true;
    ListPanels::moveSelection(ui->treeWidget_multisampleList, up);
    movingSelection = false;
}

void MultisampleWidget::selectPreviousMultisample()
{
    moveSelection(true);
}

void MultisampleWidget::selectNextMultisample()
{
    moveSelection(false);
}

// ---------------------------------------------------------------------------
// Commands

void MultisampleWidget::on_pushButton_addMultisample_clicked()
{
    if (refusedWhileBusy())
        return;
    // The limit is checked before the prompt, so nobody types a name for a layer that cannot be
    // added.
    if (model->multisampleCount() >= KV_MAX_MULTISAMPLES) {
        Prompt::critical(this, tr("Error"), tr("Not more than %1 multisamples allowed!").arg(KV_MAX_MULTISAMPLES));
        return;
    }
    if (!model->currentProject())
        return;
    QString name;
    if (!Prompt::textInput(this, tr("Add Multisample"), tr("Multisample Name:"), QString(), &name))
        return;
    setMultisampleName(name, true);
}

bool MultisampleWidget::setMultisampleName(const QString& name, bool isNew)
{
    // The name has to fit the field, be non-empty, work as a file name and be unique, in that
    // order. All of this is settled before the model is touched, so a name refused here leaves no
    // new layer behind.
    std::string stored;
    QString refusal;
    if (!ListPanels::recordName(name, &stored, &refusal)) {
        Prompt::critical(this, tr("Error"), refusal);
        return false;
    }
    if (stored.empty()) {
        Prompt::critical(this, tr("Error"), tr("Empty multisample names are not allowed!"));
        return false;
    }
    char message[KV_MSG_SIZE];
    if (!KVutil_checkFileName(stored.c_str(), message, sizeof message)) {
        Prompt::critical(this, tr("Error"), QString::fromUtf8(message));
        return false;
    }
    const int found = model->findMultisample(stored.c_str());
    // A rename may find the current multisample itself, as when the name is unchanged; a new
    // multisample may match none. With layer 2 current, finding 2 is accepted and finding 0 is
    // refused.
    if (found >= 0 && (isNew || found != model->currentMultisampleIndex())) {
        Prompt::critical(this, tr("Error"), tr("A multisample with that name already exists!"));
        return false;
    }
    // The layer is added first because renameMultisample() takes no index and works on the current
    // one.
    if (isNew) {
        model->addMultisample(true);
        rebuildList();
    }
    const KVmsl* current = model->currentMultisample();
    if (!model->currentProject() || !current)
        return true;
    // An unchanged name ends here, before any question about files or a running job.
    if (!isNew && stored == current->name) {
        rebuildList();
        return true;
    }
    if (!isNew && refusedWhileBusy())
        return false;
    // Key-sample files follow the name; for a new multisample those that
    // carry an empty multisample name are taken over.
    KVresult renamed;
    // The question appears only if existing files would be replaced. A "No" becomes a failure with
    // an empty message, so it takes the same way back as a failed rename but shows no error box.
    if (model->multisampleNameReplacesFiles(stored) && !ListPanels::confirmReplacingKeySamples(this))
        renamed = KVresult::fail(std::string());
    else
        renamed = model->renameMultisample(stored);
    if (renamed.failed) {
        // A new multisample that cannot take its name is not kept nameless.
        if (isNew)
            model->removeMultisample();
        if (!renamed.message.empty())
            Prompt::critical(this, tr("Error"), QString::fromStdString(renamed.message));
        rebuildList();
        return false;
    }
    rebuildList();
    return true;
}

void MultisampleWidget::on_treeWidget_multisampleList_itemChanged(QTreeWidgetItem* item, int)
{
    QTreeWidget* list = ui->treeWidget_multisampleList;
    const int row = list->indexOfTopLevelItem(item);
    if (!model->multisample(row))
        return;
    // The name goes to the current multisample; an edited row that is not
    // current becomes current first, as a click would make it.
    const QString typed = item->text(0);
    // The typed text was read beforehand because selecting can lead to rebuildList(), which would
    // put the stored name back into the item.
    if (row != model->currentMultisampleIndex())
        model->selectMultisample(row, true);
    if (setMultisampleName(typed, false))
        return;
    // After a refusal the row returns to the stored name. The signals are blocked so that this
    // setText() does not arrive here again as another edit.
    if (const KVmsl* multisample = model->multisample(row)) {
        const QSignalBlocker blocker(list);
        item->setText(0, ListPanels::rowText(multisample->name));
    }
}

void MultisampleWidget::on_pushButton_duplicateMultisample_clicked()
{
    if (refusedWhileBusy())
        return;
    if (model->multisampleCount() >= KV_MAX_MULTISAMPLES) {
        Prompt::critical(this, tr("Error"), tr("Not more than %1 multisamples allowed!").arg(KV_MAX_MULTISAMPLES));
        return;
    }
    duplicateCurrentMultisample(QGuiApplication::keyboardModifiers() & Qt::ShiftModifier);
}

void MultisampleWidget::duplicateCurrentMultisample(bool copyFiles)
{
    const KVmsl* current = model->currentMultisample();
    // Asked again here because this method can also be called without the button.
    if (!current || refusedWhileBusy())
        return;
    // An empty result means that no free name was found.
    const std::string name = ModelValues::uniqueMultisampleName(current->name);
    if (name.empty()) {
        Prompt::critical(
            this, tr("Error"),
            tr("Cannot duplicate this multisample. There are too many multisamples with the same base name!"));
        return;
    }
    // Files are copied before the layer is duplicated, so a failed copy leaves the project as it
    // was. Without copyFiles neither the check for existing files nor the question runs.
    if (copyFiles && (!model->multisampleNameReplacesFiles(name) || ListPanels::confirmReplacingKeySamples(this))) {
        const KVresult copied = model->copyKeySampleFiles(name);
        if (copied.failed) {
            Prompt::critical(this, tr("Error"), QString::fromStdString(copied.message));
            return;
        }
    }
    model->duplicateMultisample(name);
    rebuildList();
}

void MultisampleWidget::on_pushButton_removeMultisample_clicked()
{
    if (refusedWhileBusy())
        return;
    const KVmsl* multisample = model->currentMultisample();
    if (model->multisampleCount() <= 0 || !multisample)
        return;
    // With the preference off, the && stops before the question and the layer is removed at once.
    if (g_prefs.promptWhenDeleting
        && Prompt::question(this, tr("Remove Multi-Sample"),
                            tr("Do you really want to remove the multisample \"%1\"? Its key samples stay on disk.")
                                .arg(ListPanels::rowText(multisample->name)),
                            QMessageBox::Yes | QMessageBox::No)
               != QMessageBox::Yes)
        return;
    model->removeMultisample();
    rebuildList();
}

void MultisampleWidget::on_pushButton_moveMultisampleUp_clicked()
{
    if (refusedWhileBusy())
        return;
    if (model->multisampleCount() <= 0)
        return;
    model->moveMultisampleUp();
    rebuildList();
    // The moved layer's list becomes the active one, as if its row had been pressed.
    model->setSelectionLevel(1);
}

void MultisampleWidget::on_pushButton_moveMultisampleDown_clicked()
{
    if (refusedWhileBusy())
        return;
    if (model->multisampleCount() <= 0)
        return;
    model->moveMultisampleDown();
    rebuildList();
    model->setSelectionLevel(1);
}

void MultisampleWidget::on_pushButton_recordMultisample_clicked()
{
    const KVmsl* current = model->currentMultisample();
    if (!current || refusedWhileBusy())
        return;
    // An audio input is required in both modes, a MIDI output only in automatic mode. A layer with
    // audio input alone can therefore be recorded semi-automatically but is turned away otherwise.
    if (!ModelValues::hasAudioInDevice(current) || (!model->isSemiAutomatic() && !ModelValues::hasMidiOutDevice(current))) {
        Prompt::information(this, tr("Information"), tr("The multisamples has no valid audio/midi device!"));
        return;
    }
    recordMultisample();
}

void MultisampleWidget::recordMultisample()
{
    if (model->multisampleCount() <= 0 || refusedWhileBusy())
        return;
    RecordDialog dialog(model, tr("Record selected Multi-Sample"), RecordScope::SelectedMultisample, this);
    dialog.exec();
}

void MultisampleWidget::on_checkBox_autoRecording_toggled(bool checked)
{
    const QSignalBlocker blocker(ui->checkBox_autoRecording);
    // A checked box means automatic recording, so the flag is inverted: checked stores false.
    model->setSemiAutomatic(!checked);
}
