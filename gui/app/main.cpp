// Program start: the application object, then the start-up, the event loop
// and the shut-down.
#include "ApplicationStartup.h"
#include "AudioStreams.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    KVapp_catchTerminate();
    // A library thread that fails in a loop (PortAudio's ALSA thread once
    // the server behind its device is gone) cannot fill the disk through
    // stderr. The sanitizers' reports are left whole.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    const KVresult gated = AudioStreams::gateStandardError();
    if (gated.failed)
        std::fprintf(stderr, "%s\n", gated.message.c_str());
#endif
    KVapp_setAttributes();
    QApplication application(argc, argv);
    KVapp_setUpApplication();
    StartupOptions options;
    options.dataFolder = KVapp_dataFolderOption(application.arguments());
    const int status = KVapp_run(application, options);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    AudioStreams::ungateStandardError();
#endif
    return status;
}
