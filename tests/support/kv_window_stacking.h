// How the window manager stacks the program's windows, for tests on an X
// display with one (tests/support/xvfb_display.sh --window-manager).
#pragma once

#include <QList>
#include <QProcess>
#include <QString>
#include <QWidget>

// The root window's clients, bottom to top, as the window manager stacks
// them; empty when xprop could not tell.
inline QList<WId> kvWindowStacking()
{
    QProcess xprop;
    xprop.start("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"});
    if (!xprop.waitForFinished(30000))
        return {};
    QList<WId> ids;
    const QString text = QString::fromLatin1(xprop.readAllStandardOutput());
    for (const QString& word : text.mid(text.indexOf('#') + 1).split(',', Qt::SkipEmptyParts))
        ids << word.trimmed().toULongLong(nullptr, 16);
    return ids;
}

// True when both windows are stacked and `upper` is above `lower`.
inline bool kvStackedAbove(const QWidget* upper, const QWidget* lower)
{
    const QList<WId> order = kvWindowStacking();
    return order.contains(lower->winId()) && order.indexOf(upper->winId()) > order.indexOf(lower->winId());
}
