/*
 * Exports a project as a sample map document plus the WAV files it names, all in one folder under
 * samples. performExport() keeps a fixed order: check the name, create the folder, render the
 * WAVs, build a section per exported key, then insert the sections into the skeleton and write it.
 * A section can only be built once its WAV is on disk, because length and loop are read back from
 * that file. Sections gather in sampleSections_ until the walk over the keys ends.
 */
#include "QuantumExporter.h"

#include "kv_export.h"
#include "kv_records.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

// Shared by rendering and by wavName(): the names are computed a second time, not listed from the
// folder, so both calls must get the same template.
const char* const kWavNames = "<#kn#>-<#msi#>-<#mn#>";

QString tr(const char* text)
{
    return QCoreApplication::translate("QuantumExporter", text);
}

} // namespace

QuantumExporter::QuantumExporter(KVprj* project, const QString& targetPath, const QString& templateFolder)
    : TemplateExporter(project, targetPath)
{
    loadTemplates(templateFolder, "QuantumTemplate_Main.map", "QuantumTemplate_Sample.map");
    // The Quantum lists samples by their file names: none may start with the
    // separator of an empty key name.
    setNameRule(KVnameRule::CardNamedKeys);
}

QString QuantumExporter::root() const
{
    return QFileInfo(targetPath_).absolutePath();
}

QString QuantumExporter::baseName() const
{
    // Cut at the first dot: a target ending in /Pad.map gives Pad, which names the folder and
    // appears in each sample path.
    return KVcardName(QFileInfo(targetPath_).fileName().section(QLatin1Char('.'), 0, 0));
}

QString QuantumExporter::sampleFolder() const
{
    return root() + QStringLiteral("/samples/") + baseName();
}

QString QuantumExporter::documentPath() const
{
    return sampleFolder() + QLatin1Char('/') + KVcardFileName(QFileInfo(targetPath_).fileName());
}

bool QuantumExporter::performExport()
{
    // A second run on the same object must not repeat the sections of the first.
    sampleSections_.clear();
    if (!KVisUsableName(QFileInfo(targetPath_).fileName()) ||
        !KVisUsableName(QFileInfo(targetPath_).fileName().section(QLatin1Char('.'), 0, 0))) {
        fail(tr("\"%1\" cannot be used as a folder name.").arg(QFileInfo(targetPath_).fileName()));
        return false;
    }
    if (!QDir().mkpath(sampleFolder())) {
        fail(tr("The folder \"%1\" could not be created.").arg(sampleFolder()));
        return false;
    }
    if (!renderWavFiles(sampleFolder(), kWavNames, {}))
        return false;
    QByteArray document = mainTemplate_;
    fillDocumentHeader(document, false);
    replaceTemplateInt(document, QStringLiteral("loopMode"), settings_.loopAll ? 1 : 0);
    forEachKey(KVexport_allMultisamples(project_), [this](const KVmsl& m, const KVmsl_key& r, int key, int index) {
        buildSampleSection(m, r, key, index);
    });
    // Inserted last, so the replacements above do not have to scan the sample sections.
    replaceTemplateBytes(document, QStringLiteral("sampleSection"), sampleSections_);
    return writeDocument(documentPath(), document);
}

void QuantumExporter::buildSampleSection(const KVmsl& multisample, const KVmsl_key& record, int key,
                                         int multisampleIndex)
{
    const QString name = wavName(multisampleIndex, key, kWavNames);
    const ReadBack wav = readBack(sampleFolder() + QLatin1Char('/') + name);
    QByteArray section = sampleTemplate_;
    fillZone(section, KVlineText(QStringLiteral("samples/") + baseName() + QLatin1Char('/') + name), wav, false,
             multisample, record, key);
    // Counted from key 60: a sample at key 48 gets 12, one at key 72 gets -12.
    replaceTemplateInt(section, QStringLiteral("transpose"), 60 - key);
    applyVelocityAttributes(section, multisample);
    replaceTemplateInt(section, QStringLiteral("loopMode"), settings_.loopAll ? 1 : 0);
    if (record.loopMode == 0) {
        replaceTemplateFloat(section, QStringLiteral("loopStop"), 1);
        replaceTemplateFloat(section, QStringLiteral("loopStart"), 0);
    } else {
        // A WAV that cannot be read has no frames: no loop rather than a division by zero.
        const float frames = static_cast<float>(wav.frames);
        // With 96000 frames and a loop from 24000 to 72000 the fractions are 0.25 and 0.75,
        // written as 0.25000000 and 0.75000000.
        replaceTemplateFloat(section, QStringLiteral("loopStart"),
                             wav.frames > 0 ? static_cast<float>(wav.loopStart) / frames : 0.0f);
        replaceTemplateFloat(section, QStringLiteral("loopStop"),
                             wav.frames > 0 ? static_cast<float>(wav.loopEnd) / frames : 1.0f);
    }
    sampleSections_ += section;
}
