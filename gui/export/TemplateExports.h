// The exports the command hands over after the common steps (the settings
// dialog in the format's mode, the target, the free-space check, the key
// zones): the template exporters of Bitwig Studio, Synthstrom Deluge, Waldorf
// Quantum and Iridium and Sequential Prophet X, with their file-name and
// tagging dialogs.
#pragma once

#include "ExportFormat.h"

#include <QString>

#include <functional>

class ExportFileNameDialog;
class ExportTaggingDialog;
class KestrelvaneModel;
class QWidget;

struct TemplateExportRequest {
    ExportKind kind = ExportKind::None;
    QString entryText;       // the menu entry as shown
    ExportSettings word = 0; // as confirmed in the settings dialog
    QString target;          // the chosen file or folder with "/"
};

// Runs the file-name and tagging dialogs modally; a test answers them instead.
struct TemplateExportDialogs {
    std::function<int(ExportFileNameDialog&)> execFileName;
    std::function<int(ExportTaggingDialog&)> execTagging;
};
TemplateExportDialogs& KVtemplateExportDialogs();

void KVrunTemplateExport(QWidget* parent, KestrelvaneModel* model, const TemplateExportRequest& request);
