/*
 * Writes one multisample as a preset document plus a folder of WAV files, straight into their
 * final places below the target's folder. performExport checks the name and the multisample,
 * renders, then builds the sections from the WAV files read back. The document is written last,
 * when the samples it refers to exist. There is nothing to pack, so the base class's finish
 * applies.
 */
#include "DelugeExporter.h"

#include "kv_projects.h"
#include "kv_records.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

const char* const kWavNames = "<#kn#><#mn#>";

QString tr(const char* text)
{
    return QCoreApplication::translate("DelugeExporter", text);
}

} // namespace

DelugeExporter::DelugeExporter(KVprj* project, const QString& targetPath, const QString& templateFolder)
    : TemplateExporter(project, targetPath)
{
    loadTemplates(templateFolder, "DelugeTemplate_Main.xml", "DelugeTemplate_Sample.xml");
    setNameRule(KVnameRule::Card);
}

QString DelugeExporter::root() const
{
    return QFileInfo(targetPath_).absolutePath();
}

QString DelugeExporter::baseName() const
{
    return KVcardName(QFileInfo(targetPath_).completeBaseName());
}

// For a target /card/SYNT001.XML, and names the card rule leaves alone, the document is
// /card/SYNTHS/SYNT001.XML and the samples go to /card/SAMPLES/KVAN/SYNT001.
QString DelugeExporter::documentPath() const
{
    return root() + QStringLiteral("/SYNTHS/") + KVcardFileName(QFileInfo(targetPath_).fileName());
}

QString DelugeExporter::sampleFolder() const
{
    return root() + QStringLiteral("/SAMPLES/KVAN/") + baseName();
}

bool DelugeExporter::performExport()
{
    sampleSections_.clear();
    // Both forms are checked before a folder is made: the full name becomes the document's, the
    // name without its last suffix becomes the sample folder's.
    if (!KVisUsableName(QFileInfo(targetPath_).fileName()) ||
        !KVisUsableName(QFileInfo(targetPath_).completeBaseName())) {
        fail(tr("\"%1\" cannot be used as a preset name.").arg(QFileInfo(targetPath_).fileName()));
        return false;
    }
    if (!QDir().mkpath(sampleFolder())) {
        fail(tr("The folder \"%1\" could not be created.").arg(sampleFolder()));
        return false;
    }
    const int current = project_->currentMultisample;
    if (current < 0 || current >= project_->multisampleCount) {
        fail(tr("There is no current multisample to export."));
        return false;
    }
    if (!renderWavFiles(sampleFolder(), kWavNames, {current}))
        return false;
    QByteArray document = mainTemplate_;
    fillDocumentHeader(document, true);
    // 2 loops every sample; 0, the instrument's default, plays each while the
    // key is held, looping only the zones that have loop points.
    replaceTemplateInt(document, QStringLiteral("loopMode"), settings_.loopAll ? 2 : 0);
    forEachKey({current}, [this](const KVmsl& m, const KVmsl_key& r, int key, int index) {
        buildSampleSection(m, r, key, index);
    });
    replaceTemplateBytes(document, QStringLiteral("sampleSection"), sampleSections_);
    if (!QDir().mkpath(root() + QStringLiteral("/SYNTHS"))) {
        fail(tr("The folder \"%1\" could not be created.").arg(root() + QStringLiteral("/SYNTHS")));
        return false;
    }
    return writeDocument(documentPath(), document);
}

void DelugeExporter::buildSampleSection(const KVmsl& multisample, const KVmsl_key& record, int key,
                                        int multisampleIndex)
{
    const QString name = wavName(multisampleIndex, key, kWavNames);
    const ReadBack wav = readBack(sampleFolder() + QLatin1Char('/') + name);
    QByteArray section = sampleTemplate_;
    // The document names a sample relative to the card's root, so this prefix has to stay in step
    // with sampleFolder().
    fillZone(section, KVxmlText(QStringLiteral("SAMPLES/KVAN/") + baseName() + QLatin1Char('/') + name), wav, false,
             multisample, record, key);
    // Key 60 gives 0, key 48 gives 12 and key 72 gives -12.
    replaceTemplateInt(section, QStringLiteral("transpose"), 60 - key);
    applyVelocityAttributes(section, multisample);
    // A zone without loop points is the format's "no loop".
    if (wav.loopStart < 0 || wav.loopEnd < wav.loopStart) {
        // The attributes go before the two replacements below, which would otherwise write a
        // negative or reversed loop into them.
        removeTemplateAttribute(section, QStringLiteral("loopStart"));
        removeTemplateAttribute(section, QStringLiteral("loopStop"));
    }
    replaceTemplateInt(section, QStringLiteral("loopStart"), wav.loopStart);
    // Unlike the Bitwig document, this one takes the loop's last frame itself, with no 1 added.
    replaceTemplateInt(section, QStringLiteral("loopStop"), wav.loopEnd);
    sampleSections_ += section;
}
