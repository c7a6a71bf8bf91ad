// The export menu's entries as the export command tells them apart: the
// lower-cased text of an entry names its format, and each format has the
// choices its settings dialog offers, the dialog's mode and its kind of
// target.
#pragma once

#include "kv_export.h"

#include <QString>

enum class ExportKind {
    None,
    SoundFont2,
    NNXT,
    SFZ,
    Kronos,
    Montage,
    MicroSampler,
    Volca,
    HALion,
    Blofeld,
    Bitwig,
    Deluge,
    Quantum,
    ProphetX,
    WavSet,
    AiffSet,
};

enum class ExportTarget { None, File, Folder };

struct ExportFormat {
    ExportKind kind = ExportKind::None;
    ExportSettings mask = 0;   // the radio buttons the settings dialog enables
    int mode = 0;              // ExportSettingsDialog::Mode, 0 for the form's own texts
    ExportTarget target = ExportTarget::None;
};

// The first format whose key occurs in the lower-cased entry text; kind None
// when none does.
ExportFormat KVexportFormatOf(const QString& entryText);
// The extension the entry's filter names ("sf2" of "SoundFont2 (*.sf2)", as
// written there); empty when it names none.
QString KVexportFilterExtension(const QString& entryText);
