// What the three list panels share. Their rows are kept in step with the
// records: a panel hands over the rows it should show and only the rows that
// differ are touched, so a notification that changes nothing costs no item
// and no repaint, and a change repaints once.
#pragma once

#include "kv_records.h"

#include <Qt>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <string>

class QTreeWidget;
class QWidget;

namespace ListPanels {

struct Row {
    QStringList texts;  // one per column
    QVariant data;      // the row's user-role data in column 0
    bool modified = false;
    bool editable = true; // renamed in place
};

// The item role that tells the delegate to mark a row as modified. The mark
// is painted, not part of the text, so an edit in place starts from the name.
constexpr int kModifiedRole = Qt::UserRole + 1;

// Makes the list show exactly these rows, with the list's signals blocked.
// True when anything changed.
bool show(QTreeWidget* list, const QVector<Row>& rows);
// Selects only that row (none for -1 or a row the list lacks), with the list's
// signals blocked.
void select(QTreeWidget* list, int row);
// The one selected row, -1 unless exactly one row is selected.
int selectedRow(const QTreeWidget* list);
// Moves the selection of the first selected row one row up or down, scrolling
// to it; false when there is no selection or no row beyond it. The selection
// signals run.
bool moveSelection(QTreeWidget* list, bool up);
// Paints every row anew (the active state of the delegate changed).
void repaint(QTreeWidget* list);

// A typed name as a name field keeps it (UTF-8). A name that does not fit the
// field whole is never cut: false, with the refusal in *refusal.
bool recordName(const QString& typed, std::string* stored, QString* refusal);
// A name field as a row shows it.
QString rowText(const char (&field)[KV_NAME_SIZE]);

// Asks whether key-sample files of a new name may replace existing ones.
bool confirmReplacingKeySamples(QWidget* parent);

}  // namespace ListPanels
