/*
 * Lists the keys of the current multisample that hold a sample and turns a chosen row into a key
 * selection in the model. Empty keys get no row, so a row number is not a key: each row carries
 * its key as data and as MIDI column text, and selectedKey and rowOfKey translate between the two.
 * Model notices rebuild the list or move its mark, and movingSelection keeps a mark set for a
 * loaded sample from returning to the model as a user's choice.
 */
#include "SamplesWidget.h"

#include "ui_SamplesWidget.h"

#include "KestrelvaneModel.h"
#include "KestrelvaneModelValues.h"
#include "KestrelvaneResources.h"
#include "ListPanels.h"
#include "Prompt.h"
#include "kv_filesystem.h"
#include "kv_keyfiles.h"
#include "kv_keysample.h"
#include "kv_util.h"

#include <QHeaderView>
#include <QSignalBlocker>

namespace {

// NameColumn has to stay 2, the column for which SampleDelegate opens an editor, and the header
// labels follow the same order.
enum Column { NoteColumn = 0, MidiColumn = 1, NameColumn = 2 };

}  // namespace

SamplesWidget::SamplesWidget(KestrelvaneModel* model, QWidget* parent)
    : QWidget(parent), model(model), ui(new Ui::SamplesWidget), delegate(QStringLiteral("Samples"))
{
    KVresources_init();
    ui->setupUi(this);
    ui->verticalLayout_2->setContentsMargins(2, 0, 2, 2);
    initList();
    model->addListener(this);
}

SamplesWidget::~SamplesWidget()
{
    model->removeListener(this);
}

void SamplesWidget::initList()
{
    delegate.highlightColor = QColor(30, 174, 90);
    delegate.inactiveColor = QColor(45, 45, 45);
    QTreeWidget* list = ui->treeWidget_sampleList;
    list->setItemDelegate(&delegate);
    list->setColumnCount(3);
    list->setColumnWidth(NoteColumn, 40);
    list->setColumnWidth(MidiColumn, 40);
    list->setColumnWidth(NameColumn, 100);
    list->setHeaderLabels({tr("Note"), tr("Midi"), tr("Name")});
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Moving through the rows from the keyboard goes through the main
    // window's shortcuts, never through the list.
    list->setFocusPolicy(Qt::NoFocus);
    list->header()->setVisible(true);
}

// Gives the loaded sample's key only if its data is read and it belongs to the current
// multisample, else -1. The record's address decides: a sample loaded for key 60 of another
// multisample has a different record. The range test must come before the key is used as an index.
int SamplesWidget::loadedKey() const
{
    const KVsample* sample = model->currentSample();
    const KVmsl_key* keys = model->currentKeySamples();
    if (!keys || !sample->data || sample->key >= static_cast<uint32_t>(KV_KEYS)
        || sample->keyRecord() != &keys[sample->key])
        return -1;
    return static_cast<int>(sample->key);
}

void SamplesWidget::rebuildList()
{
    QVector<ListPanels::Row> rows;
    // Without a current multisample the loop is skipped and an empty list is shown.
    if (const KVmsl_key* keys = model->currentMultisample() ? model->currentKeySamples() : nullptr) {
        for (int key = 0; key < KV_KEYS; ++key) {
            if (!keys[key].hasSample)
                continue;
            // Samples on keys 36 and 60 become rows 0 and 1, with 36 and 60 in the MIDI column and
            // in the row data.
            rows.append({{QString::fromStdString(ModelValues::noteName(key)), QString::number(key),
                          ListPanels::rowText(keys[key].name)},
                         QVariant(static_cast<uint>(key))});
        }
    }
    ListPanels::show(ui->treeWidget_sampleList, rows);
    // The row of the key the editor shows, or would show once entered: away
    // from the editor its take is not read, but the list still marks it.
    const int loaded = loadedKey();
    // The new rows must be in place first, because rowOfKey searches the list itself.
    ListPanels::select(ui->treeWidget_sampleList, rowOfKey(loaded >= 0 ? loaded : model->rememberedKey()));
}

void SamplesWidget::onSelectionLevelChanged(int level)
{
    // Level 2 is the level of the key samples and their editor, so the highlight is active only
    // there.
    delegate.active = level == 2;
    ListPanels::repaint(ui->treeWidget_sampleList);
}

void SamplesWidget::onCurrentProjectChanged(int)
{
    rebuildList();
}

void SamplesWidget::onCurrentMultisampleChanged(int)
{
    rebuildList();
}

void SamplesWidget::onKeySamplesChanged()
{
    rebuildList();
}

int SamplesWidget::rowOfKey(int key) const
{
    if (key < 0)
        return -1;
    // The match must be exact, or key 6 could find the row of key 60.
    const QList<QTreeWidgetItem*> found =
        ui->treeWidget_sampleList->findItems(QString::number(key), Qt::MatchExactly, MidiColumn);
    return found.isEmpty() ? -1 : ui->treeWidget_sampleList->indexOfTopLevelItem(found.first());
}

int SamplesWidget::selectedKey() const
{
    const QList<QTreeWidgetItem*> selected = ui->treeWidget_sampleList->selectedItems();
    // The key is read back as the unsigned number that rebuildList stored; -1 means no row is
    // selected.
    return selected.isEmpty() ? -1 : static_cast<int>(selected.first()->data(NoteColumn, Qt::UserRole).toUInt());
}

void SamplesWidget::onKeySampleLoaded(const KVsample* sample)
{
    const int row = rowOfKey(static_cast<int>(sample->key));
    if (row < 0)
        return;
    QTreeWidget* list = ui->treeWidget_sampleList;
    QTreeWidgetItem* item = list->topLevelItem(row);
    // A row that is already marked is left alone, which also keeps the scroll position.
    if (item->isSelected())
        return;
    // Clearing and setting the selection both raise itemSelectionChanged. The flag stops that slot
    // from asking the model to select the key it has just loaded.
    movingSelection = true;
    list->clearSelection();
    item->setSelected(true);
    list->scrollToItem(item);
    movingSelection = false;
}

// Nothing to do for a selected key: the mark moves when its sample is loaded or the list is
// rebuilt.
void SamplesWidget::onKeySelected(unsigned) {}

void SamplesWidget::onMultisampleSelected() {}

// ---------------------------------------------------------------------------
// Selection

void SamplesWidget::on_treeWidget_sampleList_itemSelectionChanged()
{
    if (movingSelection)
        return;
    const int key = selectedKey();
    // The key is chosen without a change of level, and an empty selection chooses nothing.
    if (key >= 0)
        model->selectKey(key, false);
}

void SamplesWidget::on_treeWidget_sampleList_itemPressed(QTreeWidgetItem*, int)
{
    // At level 2 the selection change has already chosen the key, so a press has work to do only
    // when it must also raise the level.
    if (selectedKey() < 0 || model->selectionLevel() == 2)
        return;
    // The pressed row's key is chosen with the editor's level, however long
    // its take takes to read: the level never falls back on another key.
    model->selectKey(selectedKey(), true);
}

void SamplesWidget::selectPreviousSample()
{
    // movingSelection stays false here, so the selection slot passes the new row's key on to the
    // model.
    ListPanels::moveSelection(ui->treeWidget_sampleList, true);
}

void SamplesWidget::selectNextSample()
{
    ListPanels::moveSelection(ui->treeWidget_sampleList, false);
}

// ---------------------------------------------------------------------------
// Commands

void SamplesWidget::on_pushButton_removeSample_clicked()
{
    // Read once before the question, so the key that is deleted is the one the user was asked
    // about. No is the default button.
    const int key = selectedKey();
    if (key < 0)
        return;
    // The file goes from the disk at once, so the user confirms first.
    if (Prompt::question(this, tr("Delete Confirmation"),
                         tr("Do you really want to delete the key sample %1 (%2)? Its WAV file is removed from "
                            "the disk.")
                             .arg(QString::fromStdString(ModelValues::noteName(key)))
                             .arg(key),
                         QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return;
    model->deleteKeySample(key);
}

void SamplesWidget::on_treeWidget_sampleList_itemChanged(QTreeWidgetItem* item, int)
{
    const KVmsl_key* keys = model->currentMultisample() ? model->currentKeySamples() : nullptr;
    if (!keys)
        return;
    bool ok = false;
    // The key comes from the row's own text, not from the selection, so the edited row need not be
    // the selected one. Text that is no number or lies outside the keys is ignored.
    const int key = item->text(MidiColumn).toInt(&ok);
    if (!ok || key < 0 || key >= KV_KEYS)
        return;
    std::string stored;
    QString refusal;
    // A refused name leaves the record as it was, so the line at the end puts the old name back in
    // the row. That write is made with signals blocked, as it would otherwise start this slot
    // again.
    if (ListPanels::recordName(item->text(NameColumn), &stored, &refusal))
        model->setKeyName(key, stored);
    else
        Prompt::critical(this, tr("Error"), refusal);
    // The row shows what the record keeps.
    const QSignalBlocker blocker(ui->treeWidget_sampleList);
    item->setText(NameColumn, ListPanels::rowText(keys[key].name));
}
