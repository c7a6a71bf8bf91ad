// Wakes the thread that owns it from any other thread: audio callbacks and the
// server's notification threads may neither lock nor allocate, so they only
// write to an eventfd; the owner's event loop sleeps on it and emits woken().
#pragma once

#include "kv_wakeup_fd.h"

#include <QObject>

class QSocketNotifier;

class KVwakeup : public QObject {
    Q_OBJECT
public:
    // A descriptor of its own.
    explicit KVwakeup(QObject* parent = nullptr);
    // Watches a descriptor made by KVwakeup_open and kept by its maker, which
    // is not closed here.
    KVwakeup(int watchedFd, QObject* parent);
    ~KVwakeup() override;
    // Any thread, also real-time ones: one write, no lock, no allocation.
    // Wake-ups before the owner ran coalesce into one woken().
    void wake() const;
    // Stops watching: for a wake-up that is deleted later, so that it takes
    // nothing meant for its successor on the same descriptor.
    void stop();

signals:
    void woken();

private:
    void watch();

    int fd = -1;
    bool ownsFd = true;
    QSocketNotifier* notifier = nullptr;
};
