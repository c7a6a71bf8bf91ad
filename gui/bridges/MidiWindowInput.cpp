#include "MidiWindowInput.h"

#include "kv_wakeup.h"

namespace {
int g_links = 0;
KVwakeup* g_wakeup = nullptr;
bool g_delivering = false;

void deliver()
{
    g_delivering = true;
    KVmidi_deliverToWindow();
    g_delivering = false;
}
} // namespace

MidiWindowInput::MidiWindowInput(MidiInListener* listener) : listener(listener)
{
    KVmidi_addWindowListener(listener);
    if (g_links++ == 0 && KVmidi_windowWakeFd() >= 0) {
        g_wakeup = new KVwakeup(KVmidi_windowWakeFd(), nullptr);
        QObject::connect(g_wakeup, &KVwakeup::woken, [] { deliver(); });
    }
}

MidiWindowInput::~MidiWindowInput()
{
    KVmidi_removeWindowListener(listener);
    if (--g_links > 0 || !g_wakeup)
        return;
    // The last link may go from inside a delivery: the wake-up is then still
    // in its own signal.
    g_wakeup->stop();
    if (g_delivering)
        g_wakeup->deleteLater();
    else
        delete g_wakeup;
    g_wakeup = nullptr;
}
