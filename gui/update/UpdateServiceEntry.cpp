/*
 * Exports creating a dialog and starting a check under unmangled C names, so they can be looked up
 * by string at run time.
 */
#include "UpdateServiceDialog.h"
#include "UpdateServiceEntry.h"

extern "C" Q_DECL_EXPORT QDialog* kvUpdateService_create(const QString& version, QWidget* parent)
{
    return new UpdateServiceDialog(version, parent);
}

extern "C" Q_DECL_EXPORT void kvUpdateService_check(QDialog* dialog, bool reportAll)
{
    // The cast is unchecked: dialog must be one that kvUpdateService_create returned.
    auto* updateDialog = static_cast<UpdateServiceDialog*>(dialog);
    reportAll ? updateDialog->checkNow() : updateDialog->checkAtStartup();
}
