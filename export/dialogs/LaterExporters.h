// The exports whose exporters and dialogs are not built yet: Bitwig Studio,
// Synthstrom Deluge, Waldorf Quantum and Iridium, Sequential Prophet-X and
// the volca sample transfer. The export command runs everything an export
// has in common (the settings dialog in the format's mode, the target, the
// free-space check, the key zones) and hands over here; this is the one
// place that tells the user the exporter is not available yet, and the one
// place each exporter replaces when it lands.
#pragma once

#include "ExportFormat.h"

#include <QString>

class KestrelvaneModel;
class QWidget;

struct LaterExport {
    ExportKind kind = ExportKind::None;
    QString entryText;       // the menu entry as shown
    ExportSettings word = 0; // as confirmed in the settings dialog
    QString target;          // the chosen file or folder with "/"; empty for the volca transfer
};

// Whether the export's exporter exists.
bool KVlaterExportAvailable(ExportKind kind);
void KVrunLaterExport(QWidget* parent, KestrelvaneModel* model, const LaterExport& request);
