// The export menu's entries as the export command tells them apart: each
// entry carries its ExportEntry as the action's data (never read from its
// text), the entry names the writer's kind, and each kind has the choices its
// settings dialog offers, the dialog's mode and its kind of target.
#pragma once

#include "kv_export.h"

#include <QMetaType>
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

// One value for each entry of the "Export selected Project as ..." menu.
enum class ExportEntry {
    None,
    YamahaMontage,
    YamahaMontageLibrary,
    WavFiles,
    WavFilesLoopOnly,
    AiffFiles,
    AiffFilesLoopOnly,
    CamelAudioAlchemy,
    BitwigStudio,
    CakewalkDimension,
    SoundFont2,
    SteinbergHALion,
    AppleLogicProEXS24,
    TascamGigastudio,
    ReasonNNXT,
    EmuEmulatorX,
    YellowToolsIndependence,
    MOTUMachfive,
    NIKontakt,
    WaldorfBlofeld,
    KorgKronos,
    RgcAudio,
    MazStudioToolsVSampler,
    KorgVolcaSample,
    KorgMicrosampler,
    SynthstromDeluge,
    SequentialProphetX,
    WaldorfQuantumIridium,
};
Q_DECLARE_METATYPE(ExportEntry)

enum class ExportTarget { None, File, Folder };

// The settings dialog's choices a format offers: every choice but those its
// files cannot hold.
namespace ExportChoices {
constexpr ExportSettings kAll = 0xFFFFFFFFu;
constexpr ExportSettings kSoundFont2 = kAll & ~ExportSettings(KV_EXPORT_RATE_SAME | KV_EXPORT_RATE_11025 |
                                                              KV_EXPORT_DEPTH_SAME | KV_EXPORT_DEPTH_8 |
                                                              KV_EXPORT_DEPTH_24);
constexpr ExportSettings kNNXT =
    kAll & ~ExportSettings(KV_EXPORT_RATE_SAME | KV_EXPORT_RATE_11025 | KV_EXPORT_DEPTH_SAME | KV_EXPORT_DEPTH_8);
constexpr ExportSettings kMontage = kAll & ~ExportSettings(KV_EXPORT_DEPTH_SAME | KV_EXPORT_DEPTH_8 | KV_EXPORT_DEPTH_24);
constexpr ExportSettings kMicroSampler = kMontage & ~ExportSettings(KV_EXPORT_RATE_SAME | KV_EXPORT_RATE_96000 |
                                                                    KV_EXPORT_RATE_192000);
constexpr ExportSettings kVolca = kAll & ~ExportSettings(KV_EXPORT_CHANNELS_SAME | KV_EXPORT_CHANNELS_STEREO);
constexpr ExportSettings kProphetX =
    kMontage & ~ExportSettings(KV_EXPORT_RATE_SAME | KV_EXPORT_RATE_11025 | KV_EXPORT_RATE_22050 |
                               KV_EXPORT_RATE_44100 | KV_EXPORT_RATE_96000 | KV_EXPORT_RATE_192000);
} // namespace ExportChoices

struct ExportFormat {
    ExportKind kind = ExportKind::None;
    ExportSettings mask = 0;   // the radio buttons the settings dialog enables
    int mode = 0;              // ExportSettingsDialog::Mode, 0 for the form's own texts
    ExportTarget target = ExportTarget::None;
};

// The writer's kind of an entry; None for ExportEntry::None.
ExportKind KVexportKindOf(ExportEntry entry);
// The format of an entry's writer; kind None for ExportEntry::None.
ExportFormat KVexportFormatOf(ExportEntry entry);
// Whether a WAV or AIFF set entry renders keys with a loop as their loop only.
bool KVexportLoopOnly(ExportEntry entry);
// The extension the entry's file filter names, as written there ("SF2" of
// "Yellow Tools Independence (*.SF2)"); empty when it names none.
QString KVexportFilterExtension(ExportEntry entry);
