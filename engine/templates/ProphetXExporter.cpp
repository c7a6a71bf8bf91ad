/*
 * Renders a whole project into a temporary folder, writes a text document beside the WAV files and
 * packs both as one program archive. performExport fills the sections from the WAV files read
 * back; finish then makes the target folders and zips. setTargetFolders has to come before the
 * run, as both names shape programFolder, where the archive goes and programNumberExists looks.
 * The layer and velocity checks are questions for a caller; neither performExport nor finish asks
 * them.
 */
#include "ProphetXExporter.h"

#include "kv_export.h"
#include "kv_keysample.h"
#include "kv_records.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cmath>

namespace {

const char* const kWavNames = "<#kn#>-<#msi#>-<#mn#>";

QString tr(const char* text)
{
    return QCoreApplication::translate("ProphetXExporter", text);
}

} // namespace

ProphetXExporter::ProphetXExporter(KVprj* project, const QString& targetPath, const QString& templateFolder)
    : TemplateExporter(project, targetPath)
{
    loadTemplates(templateFolder, "ProphetXTemplate_Main.txt", "ProphetXTemplate_Sample.txt");
    setNameRule(KVnameRule::Card);
}

void ProphetXExporter::setTargetFolders(const QString& categoryFolder, const QString& userBankFolder)
{
    categoryFolder_ = KVcardName(categoryFolder);
    userBankFolder_ = KVcardName(userBankFolder);
}

QString ProphetXExporter::fileName() const
{
    return KVcardFileName(QFileInfo(targetPath_).fileName());
}

// Both names are needed for the px tree: root /card, bank U1 and category Pads give
// /card/px/U1/Pads. With either one empty the archive goes into the target's own folder.
QString ProphetXExporter::programFolder() const
{
    const QString root = QFileInfo(targetPath_).absolutePath();
    if (categoryFolder_.isEmpty() || userBankFolder_.isEmpty())
        return root;
    return root + QStringLiteral("/px/") + userBankFolder_ + QLatin1Char('/') + categoryFolder_;
}

QString ProphetXExporter::archivePath() const
{
    return programFolder() + QLatin1Char('/') + fileName();
}

QString ProphetXExporter::documentName() const
{
    return QString(fileName()).replace(QLatin1String(".zip"), QLatin1String(".grp"));
}

// With parts that are already card-safe, P00_My_Pad.zip becomes P00|My|Pad.
QString ProphetXExporter::archiveFolderName() const
{
    // The "|" between the name parts is the format's; each part is made
    // card-safe on its own, so that a replaced character cannot become one.
    QStringList parts = QFileInfo(targetPath_).fileName().remove(QLatin1String(".zip")).split(QLatin1Char('_'));
    for (int i = 0; i < parts.size(); ++i)
        parts[i] = i + 1 == parts.size() ? KVcardName(parts[i]) : KVcardName(parts[i], QStringLiteral(".")).chopped(1);
    return parts.join(QLatin1Char('|'));
}

// Equal temperament with key 69 at 440 Hz: key 57 gives 220.00 and key 60 gives 261.63.
QString ProphetXExporter::pitchHertz(int key)
{
    const float e = static_cast<float>(key - 69) / 12.0f;
    const double f = 440.0 * std::pow(2.0, static_cast<double>(e));
    return QString::number(static_cast<double>(static_cast<float>(f)), 'f', 2);
}

// False as soon as the project check reports anything but OK; its message is dropped. Otherwise a
// layer covers a key when the key is in its range, is selected, has a sample and has the same zone
// as in the first multisample. A key must be covered by no layer or by all: zone 58 to 62 in the
// first of two layers and 60 to 62 in the second gives a count of 1 and so false.
bool ProphetXExporter::hasConsistentLayers()
{
    const int count = project_->multisampleCount;
    if (count < 2)
        return true;
    char message[KV_MSG_SIZE] = "";
    if (KVexport_checkProject(project_, nullptr, nullptr, nullptr, message) != KV_EXPORT_CHECK_OK)
        return false;
    const KVmsl& first = project_->multisamples[0];
    for (int key = 0; key < KV_KEYS; ++key) {
        int covering = 0;
        for (int m = 0; m < count; ++m) {
            const KVmsl& layer = project_->multisamples[m];
            const KVmsl_key& record = layer.keys[key];
            if (key >= layer.KBrangeIn && key <= layer.KBrangeOut && record.selected && record.hasSample &&
                record.lowKey == first.keys[key].lowKey && record.highKey == first.keys[key].highKey)
                ++covering;
        }
        if (covering > 0 && covering != count)
            return false;
    }
    return true;
}

// Each pair of ranges is tested in both directions, because a range that encloses another has
// neither end inside it. Once no overlap is left, the sizes add up to the number of covered
// velocities: 0-63 and 64-127 make 128, 0-63 and 70-127 only 122, which is a gap.
bool ProphetXExporter::hasVelocityOverlapOrGap() const
{
    const int count = project_->multisampleCount;
    if (count < 2)
        return false;
    int sum = 0;
    for (int i = 0; i < count; ++i) {
        const KVmappingsettings& a = project_->multisamples[i].mappingsettings;
        sum += a.range_end - a.range_start + 1;
        for (int j = 0; j < count; ++j) {
            if (j == i)
                continue;
            const KVmappingsettings& b = project_->multisamples[j].mappingsettings;
            if ((b.range_start >= a.range_start && b.range_start <= a.range_end) ||
                (b.range_end >= a.range_start && b.range_end <= a.range_end))
                return true;
        }
    }
    return sum < 128;
}

// Compares the first two characters only. A shorter name leaves the prefix empty, which matches no
// entry, and a missing folder lists no entries.
bool ProphetXExporter::programNumberExists() const
{
    const QString name = fileName();
    const QString prefix = name.size() < 2 ? QString() : name.left(2);
    const QStringList entries = QDir(programFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
    for (const QString& entry : entries)
        if (entry.left(2) == prefix)
            return true;
    return false;
}

bool ProphetXExporter::performExport()
{
    sampleSections_.clear();
    // Checked as typed: the card's replacements would turn "." or ".." into
    // names of their own.
    const QString typed = QFileInfo(targetPath_).fileName();
    // The name without .zip is tested as well, because the document and the archive's inner folder
    // are named from it.
    if (!KVisUsableName(typed) || !KVisUsableName(QString(typed).remove(QLatin1String(".zip"))) ||
        (!categoryFolder_.isEmpty() && !KVisUsableName(categoryFolder_)) ||
        (!userBankFolder_.isEmpty() && !KVisUsableName(userBankFolder_))) {
        fail(tr("\"%1\" cannot be used as a program name.").arg(fileName()));
        return false;
    }
    if (!temporaryFolder_.isValid()) {
        fail(tr("No temporary folder could be created: %1").arg(temporaryFolder_.errorString()));
        return false;
    }
    if (!renderWavFiles(temporaryFolder_.path(), kWavNames, {}))
        return false;
    QByteArray document = mainTemplate_;
    forEachKey(KVexport_allMultisamples(project_), [this](const KVmsl& m, const KVmsl_key& r, int key, int index) {
        buildSampleSection(m, r, key, index);
    });
    replaceTemplateBytes(document, QStringLiteral("sampleSection"), sampleSections_);
    // This is still the temporary folder; the target folders are not made before finish.
    return writeDocument(temporaryFolder_.path() + QLatin1Char('/') + documentName(), document);
}

void ProphetXExporter::buildSampleSection(const KVmsl& multisample, const KVmsl_key& record, int key,
                                          int multisampleIndex)
{
    const QString name = wavName(multisampleIndex, key, kWavNames);
    const ReadBack wav = readBack(temporaryFolder_.path() + QLatin1Char('/') + name);
    QByteArray section = sampleTemplate_;
    replaceTemplateText(section, QStringLiteral("fileName"), KVlineText(name));
    replaceTemplateInt(section, QStringLiteral("keyHigh"), record.highKey);
    replaceTemplateInt(section, QStringLiteral("keyLow"), record.lowKey);
    replaceTemplateInt(section, QStringLiteral("velocityHigh"), multisample.mappingsettings.range_end);
    replaceTemplateInt(section, QStringLiteral("velocityLow"), multisample.mappingsettings.range_start);
    replaceTemplateText(section, QStringLiteral("pitchHertz"), pitchHertz(key));
    // Loop points go out only when all samples are to loop; otherwise both are -1, even if the WAV
    // file has a loop.
    replaceTemplateInt(section, QStringLiteral("loopStart"), settings_.loopAll ? wav.loopStart : -1);
    replaceTemplateInt(section, QStringLiteral("loopStop"), settings_.loopAll ? wav.loopEnd : -1);
    sampleSections_ += section;
}

bool ProphetXExporter::finish()
{
    // The folders come first, since the archive is written into them; if that fails nothing is
    // packed.
    return createTargetFolders() && zipTempDir();
}

bool ProphetXExporter::createTargetFolders()
{
    if (categoryFolder_.isEmpty() || userBankFolder_.isEmpty())
        return true;
    if (!QDir().mkpath(programFolder())) {
        fail(tr("The folder \"%1\" could not be created.").arg(programFolder()));
        return false;
    }
    return true;
}

// For a target P00_Pad.zip the document lies in the temporary folder as P00_Pad.grp and is packed
// as P00|Pad/P00|Pad.grp, so the "|" is used only for names inside the archive.
bool ProphetXExporter::zipTempDir()
{
    const QString folder = archiveFolderName();
    return packFolder(
        temporaryFolder_.path(), archivePath(), tr("Compressing Prophet-X zip file."),
        [folder](const QString& file) {
            // The program document is named as its folder.
            const QString name = file.endsWith(QLatin1String(".grp")) ? folder + QStringLiteral(".grp") : file;
            return folder + QLatin1Char('/') + name;
        },
        9);
}
