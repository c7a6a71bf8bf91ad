// The window's event loop watched as the jobs benchmark watches it: a precise
// 2 ms timer on the thread, whose lateness is how long the loop was blocked
// beyond its period. Only the stretches between watch() and pause() count,
// so that a test's own blocking steps (running the JACK harness) lie outside.
//
// A loop kept busy by other sources runs Qt's timers only when it falls
// idle, so the timer can miss a block there. The longest wait of the thread
// inside one event's handling is therefore measured as well: the time
// between two events the thread delivers less the time it ran or stood
// ready to run (the kernel's schedstat), i.e. the time it slept waiting on
// something. Widgets that take long to lay out on a slow build are work, not
// waits, and do not count there.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>

class KVstallWatch : public QObject {
public:
    KVstallWatch()
    {
        tick_.setTimerType(Qt::PreciseTimer);
        tick_.setInterval(kTickMs);
        QObject::connect(&tick_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            const qint64 late = now - last_ - static_cast<qint64>(kTickMs) * 1000000;
            longest_ = std::max(longest_, late);
            const qint64 ready = readyNs();
            longestHeld_ = std::max(longestHeld_, late - (ready - lastReady_));
            last_ = now;
            lastReady_ = ready;
        });
        clock_.start();
    }
    ~KVstallWatch() override { pause(); }
    void watch()
    {
        last_ = clock_.nsecsElapsed();
        lastReady_ = readyNs();
        tick_.start();
        lastEvent_ = clock_.nsecsElapsed();
        lastBusy_ = busyNs();
        if (!filtering_)
            QCoreApplication::instance()->installEventFilter(this);
        filtering_ = true;
    }
    void pause()
    {
        tick_.stop();
        if (filtering_)
            QCoreApplication::instance()->removeEventFilter(this);
        filtering_ = false;
    }
    // The longest block seen so far, in milliseconds.
    double longestMs() const { return longest_ / 1e6; }
    // The same less the time the thread stood ready to run while the
    // machine's processors were taken by other work, in milliseconds: what
    // the program held the thread for, running or waiting, on a loaded
    // machine too (-1: the kernel does not tell).
    double longestHeldMs() const { return readyNs() < 0 ? -1.0 : longestHeld_ / 1e6; }
    // The longest the thread slept inside one event's handling, in
    // milliseconds (-1: the kernel does not tell).
    double longestWaitMs() const { return busyNs() < 0 ? -1.0 : longestWait_ / 1e6; }

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (QThread::currentThread() == thread()) {
            const qint64 now = clock_.nsecsElapsed();
            const qint64 busy = busyNs();
            longestWait_ = std::max(longestWait_, (now - lastEvent_) - (busy - lastBusy_));
            lastEvent_ = now;
            lastBusy_ = busy;
        }
        return QObject::eventFilter(object, event);
    }

private:
    // The calling thread's time on a processor and its time waiting for one.
    static bool schedstat(long long& running, long long& ready)
    {
        FILE* file = std::fopen("/proc/thread-self/schedstat", "r");
        if (!file)
            return false;
        const bool read = std::fscanf(file, "%lld %lld", &running, &ready) == 2;
        std::fclose(file);
        return read;
    }
    static qint64 busyNs()
    {
        long long running = 0, ready = 0;
        return schedstat(running, ready) ? running + ready : -1;
    }
    static qint64 readyNs()
    {
        long long running = 0, ready = 0;
        return schedstat(running, ready) ? ready : -1;
    }

    static constexpr int kTickMs = 2;
    QElapsedTimer clock_;
    QTimer tick_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
    qint64 lastReady_ = 0;
    qint64 longestHeld_ = 0;
    qint64 lastEvent_ = 0;
    qint64 lastBusy_ = 0;
    qint64 longestWait_ = 0;
    bool filtering_ = false;
};
