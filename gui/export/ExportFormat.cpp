/*
 * Resolves an export menu entry to the facts the export needs, without any state of its own. The
 * lookup has two steps: a constant table gives the entry's kind, loop flag and extension, and a
 * switch turns the kind into settings mask, dialog mode and target. Entries that share a kind
 * therefore share the whole format and differ only in what the table row holds. An entry without a
 * row resolves to neutral values instead of an error.
 */
#include "ExportFormat.h"

#include "ExportSettingsDialog.h"

namespace {

// One menu entry's row; what depends on the kind alone belongs in KVexportFormatOf() instead.
struct EntryInfo {
    ExportEntry entry;
    ExportKind kind;
    bool loopOnly;
    const char* extension; // of the entry's file filter, as written there
};

// Rows are found by value, so their order is free, but a second row for the same entry would never
// be reached. Several entries may lead to one kind: AppleLogicProEXS24 and SoundFont2 both use the
// SoundFont2 writer.
const EntryInfo kEntries[] = {
    {ExportEntry::YamahaMontage, ExportKind::Montage, false, "X7U"},
    {ExportEntry::YamahaMontageLibrary, ExportKind::Montage, false, "X7L"},
    {ExportEntry::WavFiles, ExportKind::WavSet, false, ""},
    {ExportEntry::WavFilesLoopOnly, ExportKind::WavSet, true, ""},
    {ExportEntry::AiffFiles, ExportKind::AiffSet, false, ""},
    {ExportEntry::AiffFilesLoopOnly, ExportKind::AiffSet, true, ""},
    {ExportEntry::CamelAudioAlchemy, ExportKind::SFZ, false, "sfz"},
    {ExportEntry::BitwigStudio, ExportKind::Bitwig, false, "multisample"},
    {ExportEntry::CakewalkDimension, ExportKind::SFZ, false, "sfz"},
    {ExportEntry::SoundFont2, ExportKind::SoundFont2, false, "sf2"},
    {ExportEntry::SteinbergHALion, ExportKind::HALion, false, "xml"},
    {ExportEntry::AppleLogicProEXS24, ExportKind::SoundFont2, false, "sf2"},
    {ExportEntry::TascamGigastudio, ExportKind::WavSet, false, "wav"},
    {ExportEntry::ReasonNNXT, ExportKind::NNXT, false, "sxt"},
    {ExportEntry::EmuEmulatorX, ExportKind::WavSet, false, "wav"},
    {ExportEntry::YellowToolsIndependence, ExportKind::SoundFont2, false, "SF2"},
    {ExportEntry::MOTUMachfive, ExportKind::WavSet, false, "wav"},
    {ExportEntry::NIKontakt, ExportKind::NNXT, false, "sxt"},
    {ExportEntry::WaldorfBlofeld, ExportKind::Blofeld, false, "xml"},
    {ExportEntry::KorgKronos, ExportKind::Kronos, false, "KMP"},
    {ExportEntry::RgcAudio, ExportKind::SFZ, false, "sfz"},
    {ExportEntry::MazStudioToolsVSampler, ExportKind::SoundFont2, false, "sf2"},
    {ExportEntry::KorgVolcaSample, ExportKind::Volca, false, ""},
    {ExportEntry::KorgMicrosampler, ExportKind::MicroSampler, false, "msmpl_bank"},
    {ExportEntry::SynthstromDeluge, ExportKind::Deluge, false, "xml"},
    {ExportEntry::SequentialProphetX, ExportKind::ProphetX, false, "zip"},
    {ExportEntry::WaldorfQuantumIridium, ExportKind::Quantum, false, "map"},
};

// Null for ExportEntry::None and for a value without a row, so callers test the result. The
// pointer refers to the static table and stays valid.
const EntryInfo* infoOf(ExportEntry entry)
{
    for (const EntryInfo& info : kEntries)
        if (info.entry == entry)
            return &info;
    return nullptr;
}

} // namespace

ExportKind KVexportKindOf(ExportEntry entry)
{
    const EntryInfo* info = infoOf(entry);
    return info ? info->kind : ExportKind::None;
}

// For example, KorgMicrosampler gives kind MicroSampler, hence the mask kMicroSampler, mode 1 and
// a file as target.
ExportFormat KVexportFormatOf(ExportEntry entry)
{
    using namespace ExportChoices;
    const ExportKind kind = KVexportKindOf(entry);
    // Without a default label, a compiler that checks enum switches can report a new kind that has
    // no case here. The return after the switch covers values outside the enumerators.
    switch (kind) {
    case ExportKind::None:
        return ExportFormat();
    case ExportKind::SoundFont2:
        return {kind, kSoundFont2, 0, ExportTarget::File};
    case ExportKind::NNXT:
        return {kind, kNNXT, 0, ExportTarget::File};
    case ExportKind::SFZ:
    case ExportKind::Kronos:
    case ExportKind::HALion:
    case ExportKind::Blofeld:
    case ExportKind::Bitwig:
        return {kind, kAll, 0, ExportTarget::File};
    case ExportKind::Montage:
        return {kind, kMontage, 0, ExportTarget::File};
    case ExportKind::MicroSampler:
        return {kind, kMicroSampler, ExportSettingsDialog::MicroSampler, ExportTarget::File};
    case ExportKind::Volca:
        return {kind, kVolca, ExportSettingsDialog::VolcaSample, ExportTarget::None};
    case ExportKind::Deluge:
        return {kind, kAll, ExportSettingsDialog::Deluge, ExportTarget::Folder};
    case ExportKind::Quantum:
        return {kind, kAll, ExportSettingsDialog::Quantum, ExportTarget::Folder};
    case ExportKind::ProphetX:
        return {kind, kProphetX, ExportSettingsDialog::ProphetX, ExportTarget::Folder};
    case ExportKind::WavSet:
    case ExportKind::AiffSet:
        // Target None holds for the kind, even where the entry's row names an extension, as
        // TascamGigastudio does with "wav".
        return {kind, kAll, 0, ExportTarget::None};
    }
    return ExportFormat();
}

bool KVexportLoopOnly(ExportEntry entry)
{
    const EntryInfo* info = infoOf(entry);
    return info && info->loopOnly;
}

QString KVexportFilterExtension(ExportEntry entry)
{
    const EntryInfo* info = infoOf(entry);
    // Test the result with isEmpty(): an entry without a row gives a null string, a row with "" an
    // empty one that is not null.
    return info ? QString::fromLatin1(info->extension) : QString();
}
