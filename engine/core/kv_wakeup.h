// Wakes the thread that owns it from any other thread: audio callbacks and the
// server's notification threads may neither lock nor allocate, so they only
// write to an eventfd; the owner's event loop sleeps on it and emits woken().
#pragma once

#include <QObject>

class QSocketNotifier;

class KVwakeup : public QObject {
    Q_OBJECT
public:
    explicit KVwakeup(QObject* parent = nullptr);
    ~KVwakeup() override;
    // Any thread, also real-time ones: one write, no lock, no allocation.
    // Wake-ups before the owner ran coalesce into one woken().
    void wake() const;

signals:
    void woken();

private:
    int fd = -1;
    QSocketNotifier* notifier = nullptr;
};
