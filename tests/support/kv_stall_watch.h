// The window's event loop watched as the jobs benchmark watches it: a precise
// 2 ms timer on the thread, whose lateness is how long the loop was blocked
// beyond its period. Only the stretches between watch() and pause() count,
// so that a test's own blocking steps (running the JACK harness) lie outside.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

class KVstallWatch {
public:
    KVstallWatch()
    {
        tick_.setTimerType(Qt::PreciseTimer);
        tick_.setInterval(kTickMs);
        QObject::connect(&tick_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            longest_ = std::max(longest_, now - last_ - static_cast<qint64>(kTickMs) * 1000000);
            last_ = now;
        });
        clock_.start();
    }
    void watch()
    {
        last_ = clock_.nsecsElapsed();
        tick_.start();
    }
    void pause() { tick_.stop(); }
    // The longest block seen so far, in milliseconds.
    double longestMs() const { return longest_ / 1e6; }

private:
    static constexpr int kTickMs = 2;
    QElapsedTimer clock_;
    QTimer tick_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};
