// Program start: the application object, then the start-up, the event loop
// and the shut-down.
#include "ApplicationStartup.h"

#include <QApplication>

int main(int argc, char** argv)
{
    KVapp_takeConsole();
    KVapp_catchTerminate();
    KVapp_setAttributes();
    QApplication application(argc, argv);
    KVapp_setUpApplication();
    StartupOptions options;
    options.dataFolder = KVapp_dataFolderOption(application.arguments());
    return KVapp_run(application, options);
}
