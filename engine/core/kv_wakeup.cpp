/*
 * Turns eventfd writes into a Qt signal: KVwakeup_signal raises the counter from any thread, the
 * notifier fires in the owner's event loop, and KVwakeup_take resets the counter.
 */
#include "kv_wakeup.h"

#include <QSocketNotifier>

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

int KVwakeup_open()
{
    return eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

void KVwakeup_signal(int fd)
{
    if (fd < 0)
        return;
    const uint64_t one = 1;
    // A full counter (never in practice) already means "wake".
    [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
}

void KVwakeup_take(int fd)
{
    uint64_t count = 0;
    if (fd >= 0) {
        // Nothing pending is EAGAIN: the descriptor is non-blocking.
        [[maybe_unused]] const ssize_t taken = read(fd, &count, sizeof count);
    }
}

KVwakeup::KVwakeup(QObject* parent) : QObject(parent), fd(KVwakeup_open())
{
    watch();
}

KVwakeup::KVwakeup(int watchedFd, QObject* parent) : QObject(parent), fd(watchedFd), ownsFd(false)
{
    watch();
}

void KVwakeup::watch()
{
    if (fd < 0)
        return;
    notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    // The counter is taken before woken() goes out, so a signal arriving while the slots run makes
    // the descriptor readable again and is not lost.
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        KVwakeup_take(fd);
        emit woken();
    });
}

KVwakeup::~KVwakeup()
{
    // The notifier goes first, so that it never watches a closed descriptor.
    delete notifier;
    if (fd >= 0 && ownsFd)
        close(fd);
}

void KVwakeup::stop()
{
    if (notifier)
        notifier->setEnabled(false);
}

void KVwakeup::wake() const
{
    KVwakeup_signal(fd);
}
