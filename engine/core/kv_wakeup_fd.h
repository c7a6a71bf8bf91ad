// The descriptor calls behind KVwakeup, for code without Qt objects that
// keeps a descriptor of its own: a non-blocking eventfd (-1 when none can be
// made), a signal from any thread (one write, no lock, no allocation), and
// taking the signals pending.
#pragma once

int KVwakeup_open();
void KVwakeup_signal(int fd);
void KVwakeup_take(int fd);
