// The key-sample list's delegate: only the Name column can be edited.
#pragma once

#include "HighlightItemDelegate.h"

class SampleDelegate : public HighlightItemDelegate {
public:
    using HighlightItemDelegate::HighlightItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
};
