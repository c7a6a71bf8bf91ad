/*
 * Registers the "panels" resource from a plain global function, because Q_INIT_RESOURCE cannot be
 * used inside a namespace.
 */
#include "PanelResources.h"

#include <QtGlobal>

void KVpanels_initResources()
{
    Q_INIT_RESOURCE(panels);
}
