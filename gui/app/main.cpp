// Program start: the application object, then the start-up, the event loop
// and the shut-down.
#include "ApplicationStartup.h"

#include <QApplication>

int main(int argc, char** argv)
{
    KVapp_setAttributes();
    QApplication application(argc, argv);
    KVapp_setUpApplication();
    return KVapp_run(application);
}
