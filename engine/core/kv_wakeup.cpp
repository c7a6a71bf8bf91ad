#include "kv_wakeup.h"

#include <QSocketNotifier>

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

KVwakeup::KVwakeup(QObject* parent) : QObject(parent), fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (fd < 0)
        return;
    notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        uint64_t count = 0;
        if (read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count))
            emit woken();
    });
}

KVwakeup::~KVwakeup()
{
    delete notifier;
    if (fd >= 0)
        close(fd);
}

void KVwakeup::wake() const
{
    if (fd < 0)
        return;
    const uint64_t one = 1;
    // A full counter (never in practice) already means "wake".
    [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
}
