/*
 * Brings a window's pending layout work to rest, then holds each shown label's real size against
 * the size its text needs.
 */
#include "kv_layout_checks.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLayout>

#include <gtest/gtest.h>

void kvSettleLayouts(QWidget* window)
{
    // Activating a layout can post new requests for nested ones, so one round may not be enough.
    for (int pass = 0; pass < 3; ++pass) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (window->layout())
            window->layout()->activate();
    }
}

void kvExpectNoLabelCut(QWidget* window)
{
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty())
            continue;
        SCOPED_TRACE(label->objectName().toStdString() + ": " + label->text().toStdString());
        // Used only without word wrap, where width is the limit.
        const QSize hint = label->sizeHint();
        if (label->wordWrap())
            EXPECT_LE(label->heightForWidth(label->width()), label->height());
        else
            EXPECT_LE(hint.width(), label->width());
        EXPECT_TRUE(window->rect().contains(QRect(label->mapTo(window, QPoint()), label->size())));
    }
}
