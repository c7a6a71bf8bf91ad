// The item delegate of the project, multisample and key-sample lists. Each list
// belongs to one selection level of the model; its selected row is painted in
// the list's own colour while the model is at that level (the list is active)
// and dark grey with text in that colour otherwise, so the user sees at a
// glance which list the waveform, keyboard and info views are showing.
#pragma once

#include <QColor>
#include <QString>
#include <QStyledItemDelegate>

class HighlightItemDelegate : public QStyledItemDelegate {
public:
    explicit HighlightItemDelegate(const QString& name);
    ~HighlightItemDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // A row whose modifiedRole data is true shows its text with a "*" after
    // it, as desktop programs mark unsaved documents.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

    // Set directly by the panel that owns the delegate.
    QString name;
    bool active = false;
    QColor highlightColor{42, 130, 218};
    QColor inactiveColor{45, 45, 45};
    // -1: no row is marked.
    int modifiedRole = -1;
};
