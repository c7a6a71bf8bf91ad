/*
 * Matches a tree widget's top-level items to wanted rows by position, and does the small shared
 * jobs around such a list: reading and moving the selection, checking a typed name, showing a
 * stored one. show() and select() block the list's signals, so filling a list does not look like a
 * user's edit or click, while moveSelection() lets them run so that the panel's own selection
 * handler follows. Nothing is kept between calls; the widget holds all the state.
 */
#include "ListPanels.h"

#include "Prompt.h"
#include "kv_filesystem.h"

#include <QCoreApplication>

#include <QSignalBlocker>
#include <QTreeWidget>

namespace ListPanels {

bool show(QTreeWidget* list, const QVector<Row>& rows)
{
    const QSignalBlocker blocker(list);
    bool changed = false;
    // Surplus items go from the end, so the remaining indexes stay valid: with 5 items and 3 rows,
    // item 4 is deleted, then item 3. A taken item belongs to the caller, hence the delete.
    while (list->topLevelItemCount() > rows.size()) {
        delete list->takeTopLevelItem(list->topLevelItemCount() - 1);
        changed = true;
    }
    const int existing = list->topLevelItemCount();
    QList<QTreeWidgetItem*> fresh;
    for (int i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        if (i < existing) {
            QTreeWidgetItem* item = list->topLevelItem(i);
            for (int c = 0; c < row.texts.size(); ++c) {
                if (item->text(c) != row.texts[c]) {
                    item->setText(c, row.texts[c]);
                    changed = true;
                }
            }
            if (item->data(0, Qt::UserRole) != row.data) {
                item->setData(0, Qt::UserRole, row.data);
                changed = true;
            }
            if (item->data(0, kModifiedRole).toBool() != row.modified) {
                item->setData(0, kModifiedRole, row.modified);
                changed = true;
            }
            // The test has shown that the flag is wrong, so the XOR flips just that bit. A flip
            // alone does not count as a change in the result.
            if (item->flags().testFlag(Qt::ItemIsEditable) != row.editable)
                item->setFlags(item->flags() ^ Qt::ItemIsEditable);
            continue;
        }
        auto* item = new QTreeWidgetItem(row.texts);
        item->setData(0, Qt::UserRole, row.data);
        item->setData(0, kModifiedRole, row.modified);
        item->setFlags(row.editable ? item->flags() | Qt::ItemIsEditable : item->flags() & ~Qt::ItemIsEditable);
        fresh << item;
    }
    if (!fresh.isEmpty()) {
        // One insertion for all new rows.
        list->addTopLevelItems(fresh);
        changed = true;
    }
    return changed;
}

void select(QTreeWidget* list, int row)
{
    const QSignalBlocker blocker(list);
    QTreeWidgetItem* item = row >= 0 ? list->topLevelItem(row) : nullptr;
    if (!item) {
        list->clearSelection();
        return;
    }
    // The row is already the sole selection, so the current item is left alone.
    if (item->isSelected() && list->selectedItems().size() == 1)
        return;
    // The whole row: a list of several columns paints its selection across.
    list->setCurrentItem(item, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

int selectedRow(const QTreeWidget* list)
{
    const QList<QTreeWidgetItem*> selected = list->selectedItems();
    return selected.size() == 1 ? list->indexOfTopLevelItem(selected.first()) : -1;
}

bool moveSelection(QTreeWidget* list, bool up)
{
    const QList<QTreeWidgetItem*> selected = list->selectedItems();
    if (selected.isEmpty())
        return false;
    QTreeWidgetItem* from = selected.first();
    QTreeWidgetItem* to = up ? list->itemAbove(from) : list->itemBelow(from);
    if (!to)
        return false;
    // With one row selected, handlers run twice: first with nothing selected, where selectedRow()
    // gives -1, then with the new row.
    from->setSelected(false);
    to->setSelected(true);
    list->scrollToItem(to);
    return true;
}

void repaint(QTreeWidget* list)
{
    list->viewport()->update();
}

bool recordName(const QString& typed, std::string* stored, QString* refusal)
{
    const QByteArray bytes = typed.toUtf8();
    // The limit counts UTF-8 bytes, not characters, and keeps one byte for the terminator: an "é"
    // uses two of the KV_NAME_SIZE - 1 bytes.
    if (bytes.size() >= KV_NAME_SIZE) {
        *refusal = QCoreApplication::translate("ListPanels",
                                               "The name \"%1\" is too long: it takes %2 bytes, a name at most %3.")
                       .arg(typed)
                       .arg(bytes.size())
                       .arg(KV_NAME_SIZE - 1);
        return false;
    }
    *stored = bytes.toStdString();
    return true;
}

QString rowText(const char (&field)[KV_NAME_SIZE])
{
    return KVutil_fromRecordText(field, KV_NAME_SIZE);
}

bool confirmReplacingKeySamples(QWidget* parent)
{
    return Prompt::question(parent, QCoreApplication::translate("ListPanels", "Overwrite Confirmation"),
                            QCoreApplication::translate("ListPanels",
                                                        "Some key samples already exist with that name and will be "
                                                        "overwritten. Do you want to proceed?"),
                            QMessageBox::Yes | QMessageBox::No)
           == QMessageBox::Yes;
}

}  // namespace ListPanels
