#include "MidiWindowInput.h"

#include <QSocketNotifier>

namespace {
int g_links = 0;
QSocketNotifier* g_notifier = nullptr;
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
        g_notifier = new QSocketNotifier(KVmidi_windowWakeFd(), QSocketNotifier::Read);
        QObject::connect(g_notifier, &QSocketNotifier::activated, [] { deliver(); });
    }
}

MidiWindowInput::~MidiWindowInput()
{
    KVmidi_removeWindowListener(listener);
    if (--g_links > 0 || !g_notifier)
        return;
    // The last link may go from inside a delivery: the notifier is then
    // still in its own signal.
    g_notifier->setEnabled(false);
    if (g_delivering)
        g_notifier->deleteLater();
    else
        delete g_notifier;
    g_notifier = nullptr;
}
