#include "KestrelvaneResources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be called outside any namespace.
static void initKestrelvaneResources()
{
    Q_INIT_RESOURCE(kestrelvane);
}

void KVresources_init()
{
    static const bool done = (initKestrelvaneResources(), true);
    Q_UNUSED(done);
}
