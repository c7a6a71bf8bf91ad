// The window's thread in the editor benchmarks: waiting for a take chosen in
// the facade to be shown, and how long the thread is kept from its events.
#pragma once

#include "KestrelvaneModel.h"
#include "kv_keysample.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <functional>

// Runs the event loop until the take chosen last is read and shown (a long
// one is read by a job); false when nothing could be shown.
inline bool kvBenchWaitForTake(const KestrelvaneModel& model)
{
    while (model.isTakeLoading())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::processEvents();
    return model.currentSample()->data != nullptr;
}

// The longest time (ms) the window's thread was kept from a 2 ms timer from
// act() until done() holds and a little after: the block a user feels.
inline double kvBenchLongestBlock(const std::function<void()>& act, const std::function<bool()>& done)
{
    constexpr int kTickMs = 2;
    QElapsedTimer clock;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(kTickMs);
    qint64 last = 0;
    qint64 worst = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        worst = std::max(worst, now - last - static_cast<qint64>(kTickMs) * 1000000);
        last = now;
    });
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(kTickMs * 5, [&] {
        act();
        poll.start(1);
    });
    clock.start();
    tick.start();
    loop.exec();
    // A tick due right after the end still tells of a last block (the first
    // paint of what was shown).
    QEventLoop after;
    QTimer::singleShot(kTickMs * 25, &after, &QEventLoop::quit);
    after.exec();
    return worst / 1e6;
}
