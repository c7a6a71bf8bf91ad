/*
 * Renders a project's key samples into a temporary folder, describes them in multisample.xml
 * beside them and packs that folder into the target archive. performExport renders first, because
 * buildSampleSection reads loop points and length back from the finished WAV files. The sections
 * gather in sampleSections_ and go into the main template in one piece. finish does the packing,
 * so that starts only after the document was written.
 */
#include "BitwigExporter.h"

#include "kv_export.h"
#include "kv_records.h"

#include <QCoreApplication>

namespace {

// Rendering and wavName must get this same pattern; with another one readBack would look for files
// that were not rendered.
const char* const kWavNames = "<#prj#>-<#msi#>-<#ms#>-<#mn#>-<#kn#>-<#n#>";
// The format asks for stored entries, so that players stream the samples
// straight out of the archive.
const int kStored = 0;

} // namespace

BitwigExporter::BitwigExporter(KVprj* project, const QString& archivePath, const QString& templateFolder)
    : TemplateExporter(project, archivePath)
{
    loadTemplates(templateFolder, "BitwigTemplate_Main.xml", "BitwigTemplate_Sample.xml");
}

bool BitwigExporter::performExport()
{
    // A second run on the same exporter would otherwise repeat the sections of the first.
    sampleSections_.clear();
    if (!temporaryFolder_.isValid()) {
        fail(QCoreApplication::translate("BitwigExporter", "No temporary folder could be created: %1")
                 .arg(temporaryFolder_.errorString()));
        return false;
    }
    if (!renderWavFiles(temporaryFolder_.path(), kWavNames, {}))
        return false;
    QByteArray document = mainTemplate_;
    fillDocumentHeader(document, true);
    forEachKey(KVexport_allMultisamples(project_), [this](const KVmsl& m, const KVmsl_key& r, int key, int index) {
        buildSampleSection(m, r, key, index);
    });
    replaceTemplateBytes(document, QStringLiteral("sampleSection"), sampleSections_);
    return writeDocument(temporaryFolder_.path() + QStringLiteral("/multisample.xml"), document);
}

void BitwigExporter::buildSampleSection(const KVmsl& multisample, const KVmsl_key& record, int key,
                                        int multisampleIndex)
{
    const QString name = wavName(multisampleIndex, key, kWavNames);
    const ReadBack wav = readBack(temporaryFolder_.path() + QLatin1Char('/') + name);
    QByteArray section = sampleTemplate_;
    fillZone(section, KVxmlText(name), wav, true, multisample, record, key);
    applyVelocityAttributes(section, multisample);
    replaceTemplateText(section, QStringLiteral("loopMode"),
                        record.loopMode != 0 ? QStringLiteral("sustain") : QStringLiteral("off"));
    // The format counts the loop's stop one past its last frame; without a
    // loop in the file both bounds take its defaults, 0 and the file length.
    const bool looped = wav.loopStart >= 0 && wav.loopEnd >= wav.loopStart;
    // A loop over frames 100 to 199 gives 100 and 200; a file of 44100 frames without a loop gives
    // 0 and 44100.
    replaceTemplateFloat(section, QStringLiteral("loopStart"), looped ? static_cast<float>(wav.loopStart) : 0.0f);
    replaceTemplateFloat(section, QStringLiteral("loopStop"),
                         static_cast<float>(looped ? wav.loopEnd + 1 : wav.frames));
    sampleSections_ += section;
}

bool BitwigExporter::finish()
{
    return zipTempDir();
}

bool BitwigExporter::zipTempDir()
{
    // Names pass through unchanged, which puts the document and the samples side by side without a
    // folder.
    return packFolder(temporaryFolder_.path(), targetPath_,
                      QCoreApplication::translate("BitwigExporter", "Compressing Bitwig multisample file."),
                      [](const QString& file) { return file; }, kStored);
}
