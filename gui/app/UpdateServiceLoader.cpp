#include "UpdateServiceLoader.h"

#include "Prompt.h"
#include "UpdateServiceEntry.h"
#include "WebPages.h"

#include <QCoreApplication>
#include <QDialog>
#include <QLibrary>

UpdateServiceLoader::UpdateServiceLoader(const QString& version, QWidget* window) : version(version), window(window)
{
}

bool UpdateServiceLoader::load()
{
    if (dialog_)
        return true;
    // Beside the program first; then by name, which also finds the library
    // when the running program already links it.
    QLibrary library(QCoreApplication::applicationDirPath() + QStringLiteral("/libkv_update_service.so"));
    // Every symbol bound at load: one the program does not export fails the
    // load (and the check says so) instead of ending the program when called.
    library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (!library.load()) {
        library.setFileName(QStringLiteral("kv_update_service"));
        if (!library.load())
            return false;
    }
    const auto create = reinterpret_cast<KVupdateServiceCreate>(library.resolve(KV_UPDATE_SERVICE_CREATE));
    checkFunction = reinterpret_cast<KVupdateServiceCheck>(library.resolve(KV_UPDATE_SERVICE_CHECK));
    if (!create || !checkFunction)
        return false;
    // The library stays loaded (QLibrary does not unload on destruction).
    dialog_ = create(version, window);
    if (dialog_ && onDialogCreated)
        onDialogCreated(dialog_);
    return dialog_ != nullptr;
}

void UpdateServiceLoader::check(bool reportAll)
{
    if (!load()) {
        if (reportAll)
            Prompt::information(window, QCoreApplication::translate("UpdateServiceDialog", "Error"),
                                QCoreApplication::translate("UpdateServiceDialog",
                                                            "Sorry, an error occured while checking for updates."));
        return;
    }
    checkFunction(dialog_, reportAll);
}

void UpdateServiceLoader::checkNow()
{
    check(true);
}

void UpdateServiceLoader::checkAtStartup()
{
    if (WebPages::address(WebPages::Page::UpdateService).isEmpty())
        return;
    check(false);
}
