/*
 * Finds out from a menu entry's text which export it stands for and which file extension it names.
 * The format comes from a substring search through a fixed table, the extension from a pattern
 * applied to the unchanged text. The two lookups are independent and keep no state between calls.
 */
#include "ExportFormat.h"

#include "ExportSettingsDialog.h"

#include <QRegularExpression>

namespace {

struct Key {
    // Has to be lower case, since it is compared with the lowered entry text and a capital would
    // never match.
    const char* text;       // in the lower-cased entry text
    const char* otherText;  // or this one; null when there is none
    ExportFormat format;
};

const ExportSettings kAll = 0xFFFFFFFFu;

// In the order they are tested: the first that occurs decides.
const Key kKeys[] = {
    {"(*.sf2)", nullptr, {ExportKind::SoundFont2, 0xFFFFF4FCu, 0, ExportTarget::File}},
    {"(*.sxt)", nullptr, {ExportKind::NNXT, 0xFFFFFCFCu, 0, ExportTarget::File}},
    {"(*.sfz)", nullptr, {ExportKind::SFZ, kAll, 0, ExportTarget::File}},
    {"(*.kmp)", nullptr, {ExportKind::Kronos, kAll, 0, ExportTarget::File}},
    {"(*.x7u)", "(*.x7l)", {ExportKind::Montage, 0xFFFFF4FFu, 0, ExportTarget::File}},
    {"(*.msmpl_bank)", nullptr,
     {ExportKind::MicroSampler, 0xFFFFF49Eu, ExportSettingsDialog::MicroSampler, ExportTarget::File}},
    {"volca", nullptr, {ExportKind::Volca, 0xFFFCFFFFu, ExportSettingsDialog::VolcaSample, ExportTarget::None}},
    {"halion", nullptr, {ExportKind::HALion, kAll, 0, ExportTarget::File}},
    {"blofeld", nullptr, {ExportKind::Blofeld, kAll, 0, ExportTarget::File}},
    {"(*.multisample)", nullptr, {ExportKind::Bitwig, kAll, 0, ExportTarget::File}},
    {"deluge", nullptr, {ExportKind::Deluge, kAll, ExportSettingsDialog::Deluge, ExportTarget::Folder}},
    {"quantum", nullptr, {ExportKind::Quantum, kAll, ExportSettingsDialog::Quantum, ExportTarget::Folder}},
    {"prophet", nullptr, {ExportKind::ProphetX, 0xFFFFF490u, ExportSettingsDialog::ProphetX, ExportTarget::Folder}},
    {"wav-files", "(*.wav)", {ExportKind::WavSet, kAll, 0, ExportTarget::None}},
    {"aiff-files", nullptr, {ExportKind::AiffSet, kAll, 0, ExportTarget::None}},
};

} // namespace

ExportFormat KVexportFormatOf(const QString& entryText)
{
    const QString lower = entryText.toLower();
    // Row order matters when an entry contains two keys: one with both "(*.sfz)" and "halion" is
    // taken as SFZ.
    for (const Key& key : kKeys)
        if (lower.contains(QLatin1String(key.text)) || (key.otherText && lower.contains(QLatin1String(key.otherText))))
            return key.format;
    return ExportFormat();
}

QString KVexportFilterExtension(const QString& entryText)
{
    // The closing bracket must follow the extension directly, so a filter with several patterns,
    // such as "(*.wav *.aif)", does not match and gives an empty result.
    static const QRegularExpression filter(QStringLiteral("\\(\\*\\.([^)*.\\s]+)\\)"));
    const QRegularExpressionMatch match = filter.match(entryText);
    return match.hasMatch() ? match.captured(1) : QString();
}
