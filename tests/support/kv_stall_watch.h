// The window's event loop watched as the jobs benchmark watches it: a precise
// 2 ms timer on the thread, whose lateness is how long the loop was blocked
// beyond its period. Only the stretches between watch() and pause() count,
// so that a test's own blocking steps (running the JACK harness) lie outside.
// The time the thread stood ready while the kernel ran others (a machine
// busy with other work) is not the program's and is left out of the
// lateness (the kernel's schedstat; where it does not tell, nothing is).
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
#include <string>

class KVstallWatch : public QObject {
public:
    KVstallWatch()
    {
        tick_.setTimerType(Qt::PreciseTimer);
        tick_.setInterval(kTickMs);
        QObject::connect(&tick_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            const qint64 ready = readyNs();
            const qint64 held = ready >= 0 && lastReady_ >= 0 ? ready - lastReady_ : 0;
            longest_ = std::max(longest_, now - last_ - held - static_cast<qint64>(kTickMs) * 1000000);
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
        lastWhat_ = "the watch's start";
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
    // The longest the thread slept inside one event's handling, in
    // milliseconds (-1: the kernel does not tell).
    double longestWaitMs() const { return busyNs() < 0 ? -1.0 : longestWait_ / 1e6; }
    // The event whose handling held the longest wait, and the one that held
    // the thread longest in all ("type receiver-class"): for a failure's
    // message.
    const std::string& longestWaitEvent() const { return longestWaitEvent_; }
    const std::string& longestEvent() const { return longestEvent_; }

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (QThread::currentThread() == thread()) {
            const qint64 now = clock_.nsecsElapsed();
            const qint64 busy = busyNs();
            const qint64 wait = (now - lastEvent_) - (busy - lastBusy_);
            if (wait > longestWait_) {
                longestWait_ = wait;
                longestWaitEvent_ = lastWhat_;
            }
            if (now - lastEvent_ > longestSpan_) {
                longestSpan_ = now - lastEvent_;
                longestEvent_ = lastWhat_ + " " + std::to_string(longestSpan_ / 1000000) + " ms";
            }
            lastEvent_ = now;
            lastBusy_ = busy;
            lastWhat_ = std::to_string(static_cast<int>(event->type())) + " " +
                        (object ? object->metaObject()->className() : "?");
        }
        return QObject::eventFilter(object, event);
    }

private:
    // The calling thread's time on a processor and its time waiting for one
    // (-1 each: the kernel does not tell).
    static void schedstat(qint64* running, qint64* ready)
    {
        *running = *ready = -1;
        FILE* file = std::fopen("/proc/thread-self/schedstat", "r");
        if (!file)
            return;
        long long r = 0, w = 0;
        if (std::fscanf(file, "%lld %lld", &r, &w) == 2) {
            *running = r;
            *ready = w;
        }
        std::fclose(file);
    }
    static qint64 busyNs()
    {
        qint64 running, ready;
        schedstat(&running, &ready);
        return running < 0 ? -1 : running + ready;
    }
    static qint64 readyNs()
    {
        qint64 running, ready;
        schedstat(&running, &ready);
        return ready;
    }

    static constexpr int kTickMs = 2;
    QElapsedTimer clock_;
    QTimer tick_;
    qint64 last_ = 0;
    qint64 lastReady_ = -1;
    qint64 longest_ = 0;
    qint64 lastEvent_ = 0;
    qint64 lastBusy_ = 0;
    qint64 longestWait_ = 0;
    qint64 longestSpan_ = 0;
    std::string lastWhat_ = "the watch's start";
    std::string longestWaitEvent_;
    std::string longestEvent_;
    bool filtering_ = false;
};
