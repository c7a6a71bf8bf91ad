// Counts the paint events of a widget (a view's viewport): views paint when
// what they show changed, so tests count paints rather than time them.
#pragma once

#include <QEvent>
#include <QObject>
#include <QWidget>

class KVpaintCounter : public QObject {
public:
    explicit KVpaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};
