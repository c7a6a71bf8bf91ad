/*
 * Paints list rows by changing the palette in a copy of the option and leaving the drawing to
 * QStyledItemDelegate. The base paint calls initStyleOption itself, so the modified mark appears
 * on every path. The public fields are read at each paint, so a change to them shows only once the
 * view repaints.
 */
#include "HighlightItemDelegate.h"

namespace {

void setBrushForAllGroups(QPalette* palette, QPalette::ColorRole role, const QColor& color)
{
    // All groups get the colour, so a row looks the same when its window loses the focus.
    palette->setBrush(QPalette::All, role, QBrush(color, Qt::SolidPattern));
}

}  // namespace

HighlightItemDelegate::HighlightItemDelegate(const QString& name) : QStyledItemDelegate(nullptr), name(name) {}

HighlightItemDelegate::~HighlightItemDelegate() = default;

void HighlightItemDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    // The base call has filled in the text by now; the model's data stays unchanged.
    if (modifiedRole >= 0 && index.data(modifiedRole).toBool())
        option->text += QStringLiteral(" *");
}

void HighlightItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const
{
    QStyleOptionViewItem changed(option);
    if (option.state & QStyle::State_Selected) {
        if (active) {
            setBrushForAllGroups(&changed.palette, QPalette::Highlight, highlightColor);
        } else {
            setBrushForAllGroups(&changed.palette, QPalette::Highlight, inactiveColor);
            setBrushForAllGroups(&changed.palette, QPalette::HighlightedText, highlightColor);
        }
    } else if (option.state & QStyle::State_Enabled) {
        setBrushForAllGroups(&changed.palette, QPalette::Text, QColor(220, 220, 220));
    } else {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyledItemDelegate::paint(painter, changed, index);
}
