#include "LaterExporters.h"

#include "Prompt.h"

#include <QCoreApplication>

bool KVlaterExportAvailable(ExportKind)
{
    return false;
}

void KVrunLaterExport(QWidget* parent, KestrelvaneModel*, const LaterExport& request)
{
    Prompt::information(parent, QCoreApplication::translate("LaterExporters", "Information"),
                        QCoreApplication::translate("LaterExporters",
                                                    "The export \"%1\" is not available in this version yet. "
                                                    "Nothing was written.")
                            .arg(request.entryText));
}
