/*
 * Returns no editor for columns other than 2, which keeps those cells from being edited in place.
 */
#include "SampleDelegate.h"

QWidget* SampleDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const
{
    const int nameColumn = 2;
    return index.column() == nameColumn ? HighlightItemDelegate::createEditor(parent, option, index) : nullptr;
}
