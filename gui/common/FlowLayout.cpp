/*
 * Lays widgets out in rows and starts a new row when the next item's hinted width no longer fits.
 * heightForWidth and setGeometry both run arrange, the first only to measure and the second to
 * place, so the height announced to the parent matches the rows drawn. Items that report
 * themselves empty, such as hidden widgets, take no room. The layout owns its items until takeAt
 * hands one to the caller.
 */
#include "FlowLayout.h"

#include <QWidget>

#include <algorithm>

FlowLayout::FlowLayout(QWidget* parent) : QLayout(parent) {}

FlowLayout::~FlowLayout()
{
    // takeAt shortens the list on each pass and returns null once it is empty, which ends the
    // loop.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item)
{
    items.append(item);
    invalidate();
}

int FlowLayout::count() const
{
    return items.size();
}

QLayoutItem* FlowLayout::itemAt(int index) const
{
    // value() gives null for an index out of range, which Qt relies on when it walks a layout to
    // its end.
    return items.value(index);
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= items.size())
        return nullptr;
    QLayoutItem* item = items.takeAt(index);
    invalidate();
    return item;
}

Qt::Orientations FlowLayout::expandingDirections() const
{
    return {};
}

bool FlowLayout::hasHeightForWidth() const
{
    return true;
}

int FlowLayout::heightForWidth(int width) const
{
    // A height of 0 will do, because arrange reads only the left, top and width of the area.
    return arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const
{
    // The widest item alone, on as many rows as there are items.
    QSize size;
    for (const QLayoutItem* item : items) {
        if (item->isEmpty())
            continue;
        size.setWidth(std::max(size.width(), item->minimumSize().width()));
        size.setHeight(size.height() + item->minimumSize().height() + std::max(0, spacing()));
    }
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const
{
    // Everything on one row.
    QSize size;
    for (const QLayoutItem* item : items) {
        if (item->isEmpty())
            continue;
        size.setWidth(size.width() + item->sizeHint().width() + std::max(0, spacing()));
        size.setHeight(std::max(size.height(), item->sizeHint().height()));
    }
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    const int gap = std::max(0, spacing());
    QList<QLayoutItem*> shown;
    for (QLayoutItem* item : items)
        if (!item->isEmpty())
            shown.append(item);

    int y = area.top();
    int first = 0;
    while (first < shown.size()) {
        // As many items as fit (at least one) make the row.
        int last = first;
        int used = shown[first]->sizeHint().width();
        // With a width of 301, a gap of 10 and items 100, 90, 80 and 120 wide, used grows from 100
        // to 200 to 290; the fourth would need 420, so three items make this row.
        while (last + 1 < shown.size() && used + gap + shown[last + 1]->sizeHint().width() <= area.width()) {
            ++last;
            used += gap + shown[last]->sizeHint().width();
        }
        int rowHeight = 0;
        for (int i = first; i <= last; ++i)
            rowHeight = std::max(rowHeight, shown[i]->sizeHint().height());
        if (apply) {
            // In that row 11 pixels are spare over two gaps: 5 each, and the first takes the odd
            // one. The items start at 0, 116 and 221, and the last ends at 301.
            const int spare = std::max(0, area.width() - used);
            const int gaps = last - first;
            int x = area.left();
            for (int i = first; i <= last; ++i) {
                const QSize hint = shown[i]->sizeHint();
                const int width = std::min(hint.width(), area.width());
                shown[i]->setGeometry(QRect(x, y, width, rowHeight));
                // A lone item keeps to the left; otherwise the first and the
                // last touch the edges.
                x += width + gap + (gaps > 0 ? spare / gaps + (i - first < spare % gaps ? 1 : 0) : 0);
            }
        }
        y += rowHeight + gap;
        first = last + 1;
    }
    // The last row added a gap with nothing below it. With no items shown, the result is the
    // margins alone.
    if (!shown.isEmpty())
        y -= gap;
    const QMargins m = contentsMargins();
    return y - area.top() + m.top() + m.bottom();
}
