/*
 * Supplies the steps a template-based exporter strings together: load two skeletons, render key
 * samples, read their length and loop back, fill placeholders by plain text replacement, and write
 * or pack the result. The skeletons stay unchanged as members; an exporter fills copies of them,
 * and writeDocument() later uses the originals to see which placeholders were left over. Text is
 * held with bare LF from readFile() until writeDocument() turns it into CR LF. Rendering and
 * wavName() share one name rule, so the rule has to be set before either is used.
 */
#include "TemplateExporter.h"

#include "ZipArchive.h"
#include "kv_export.h"
#include "kv_filesystem.h"
#include "kv_folders.h"
#include "kv_records.h"
#include "kv_util.h"
#include "kv_wav.h"

#include "kv_keyfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// The key keyLow becomes ###keyLow###. The closing marks keep a key from matching inside a longer
// one that starts the same way.
QByteArray placeholder(const QString& key)
{
    return "###" + key.toUtf8() + "###";
}

QString tr(const char* text)
{
    return QCoreApplication::translate("TemplateExporter", text);
}

} // namespace

void replaceTemplateText(QByteArray& buffer, const QString& key, const QString& text)
{
    buffer.replace(placeholder(key), text.toUtf8());
}

void replaceTemplateFloat(QByteArray& buffer, const QString& key, float value)
{
    // QByteArray::number is locale-free: "." and no grouping.
    buffer.replace(placeholder(key), QByteArray::number(static_cast<double>(value), 'f', 8));
}

void replaceTemplateInt(QByteArray& buffer, const QString& key, int value)
{
    buffer.replace(placeholder(key), QByteArray::number(value));
}

void replaceTemplateBytes(QByteArray& buffer, const QString& key, const QByteArray& bytes)
{
    buffer.replace(placeholder(key), bytes);
}

QString KVlineText(const QString& text)
{
    QString t = text;
    t.remove(QLatin1Char('\r'));
    t.remove(QLatin1Char('\n'));
    return t;
}

QString KVxmlText(const QString& text)
{
    // toHtmlEscaped() leaves the apostrophe alone, so it is handled afterwards. Doing it first
    // would have the ampersand of the new entity escaped again.
    QString t = KVlineText(text).toHtmlEscaped();
    t.replace(QLatin1Char('\''), QLatin1String("&apos;"));
    return t;
}

QString KVsafeNamePart(const QString& name)
{
    QString t = name;
    for (QChar& c : t)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() < 0x20 ||
            c.unicode() == 0x7F)
            c = QLatin1Char('_');
    return t;
}

bool KVisUsableName(const QString& name)
{
    // A name passes only if KVsafeNamePart() would leave it unchanged: a:b would become a_b and is
    // refused, not silently renamed.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           KVsafeNamePart(name) == name;
}

QString KVcardName(const QString& stem, const QString& extension)
{
    return QString::fromStdString(KVutil_cardFileName(stem.toStdString(), extension.toStdString()));
}

QString KVcardFileName(const QString& fileName)
{
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    // No dot, or only a leading one, means there is no extension: .map is all stem. Otherwise
    // mid() keeps the dot with the extension, so Pad.v2.map splits into Pad.v2 and .map.
    if (dot <= 0)
        return KVcardName(fileName);
    return KVcardName(fileName.left(dot), fileName.mid(dot));
}

void removeTemplateAttribute(QByteArray& buffer, const QString& key)
{
    const QByteArray value = "=\"" + placeholder(key) + "\"";
    // The search starts again after each removal, because the positions behind the removed text
    // have shifted.
    for (int at = buffer.indexOf(value); at >= 0; at = buffer.indexOf(value)) {
        int start = at;
        // From the equals sign, walk back over the attribute's name to the blank or bracket in
        // front of it.
        while (start > 0 && buffer.at(start - 1) != ' ' && buffer.at(start - 1) != '\t' && buffer.at(start - 1) != '<')
            --start;
        // The blank goes too, so no double blank stays behind; an opening bracket belongs to the
        // element and is kept.
        if (start > 0 && buffer.at(start - 1) != '<')
            --start;
        buffer.remove(start, at + value.size() - start);
    }
}

TemplateExporter::TemplateExporter(KVprj* project, const QString& targetPath) : BaseExporter(project, targetPath) {}

QByteArray TemplateExporter::readFile(const QString& path)
{
    QFile file;
    if (!KVutil_openForReading(&file, path.toUtf8().constData(), nullptr))
        return QByteArray();
    QByteArray bytes = file.readAll();
    // Templates saved with either kind of line end become the same text here, which also lets the
    // placeholder and attribute searches ignore CR.
    bytes.replace('\r', QByteArray());
    return bytes;
}

bool TemplateExporter::loadMainTemplate(const QString& path)
{
    mainTemplate_ = readFile(path);
    // An empty file counts as a failure just like an unreadable one, since readFile() gives the
    // same result for both.
    return !mainTemplate_.isEmpty();
}

bool TemplateExporter::loadSampleTemplate(const QString& path)
{
    sampleTemplate_ = readFile(path);
    return !sampleTemplate_.isEmpty();
}

QString TemplateExporter::resourceFolder()
{
    return KVutil_toSlashPath(KVutil_fromRecordText(KVutil_joinPath(g_appFolder, "Resources").c_str()));
}

// Load failures are not returned from here; hasTemplates() tells afterwards whether both skeletons
// have content.
void TemplateExporter::loadTemplates(const QString& folder, const char* mainName, const char* sampleName)
{
    const QString base = folder.isEmpty() ? resourceFolder() : folder;
    loadMainTemplate(base + QLatin1Char('/') + QLatin1String(mainName));
    loadSampleTemplate(base + QLatin1Char('/') + QLatin1String(sampleName));
}

bool TemplateExporter::renderWavFiles(const QString& folder, const char* nameTemplate,
                                      const std::vector<int>& multisamples)
{
    // The export calls get the folder with backslashes, and their messages are turned back to
    // slashes before they are shown.
    const QByteArray recordFolder = KVutil_toBackslashPath(folder).toUtf8();
    char message[KV_MSG_SIZE] = "";
    const KVexportResult result =
        multisamples.empty()
            ? KVexport_WavFilesOfProject(recordFolder.constData(), nameTemplate, project_, settings_.word, false, message,
                                         nameRule_)
            : KVexport_WavFiles(recordFolder.constData(), nameTemplate, project_, multisamples, settings_.word, false,
                                message, nameRule_);
    if (result == KVexportResult::Done)
        return true;
    // A cancel is recorded as such and carries no error text; the other results pass on the
    // message the export filled in.
    if (result == KVexportResult::Cancelled)
        cancel();
    else
        fail(KVutil_toSlashPath(KVutil_fromRecordText(message)));
    return false;
}

TemplateExporter::ReadBack TemplateExporter::readBack(const QString& path)
{
    ReadBack r;
    KVwaveformat format{};
    int32_t loopStart = -1, loopEnd = -1, unity = -1, frames = 0;
    char error[KV_MSG_SIZE] = "";
    // On failure the defaults of ReadBack stand, so frames is 0 and a caller has to test it before
    // dividing by it.
    if (KVwav_readInfo(path.toUtf8().constData(), &format, &loopStart, &loopEnd, &unity, &frames, error)) {
        r.frames = frames;
        r.loopStart = loopStart;
        r.loopEnd = loopEnd;
    }
    return r;
}

// Must expand with the same template and name rule as renderWavFiles(); otherwise the document
// names files that do not exist under that name.
QString TemplateExporter::wavName(int multisample, int key, const char* nameTemplate) const
{
    return QString::fromStdString(KVexport_expandNameTemplate(project_, multisample, key, nameTemplate, nameRule_)) +
           QStringLiteral(".wav");
}

void TemplateExporter::forEachKey(const std::vector<int>& multisamples,
                                  const std::function<void(const KVmsl&, const KVmsl_key&, int, int)>& build)
{
    for (int m : multisamples) {
        // An index outside the project is skipped without an error, so a stale list yields fewer
        // keys, not a bad array access.
        if (m < 0 || m >= project_->multisampleCount)
            continue;
        const KVmsl& multisample = project_->multisamples[m];
        for (int key = 0; key < KV_KEYS; ++key) {
            const KVmsl_key& record = multisample.keys[key];
            // Both ends of the range count: 36 to 60 admits up to 25 keys. Of those, a key still
            // needs to be selected and to have a sample.
            if (key >= multisample.KBrangeIn && key <= multisample.KBrangeOut && record.selected && record.hasSample)
                build(multisample, record, key, m);
        }
    }
}

void TemplateExporter::fillZone(QByteArray& section, const QString& fileName, const ReadBack& wav,
                                bool floatPositions, const KVmsl& multisample, const KVmsl_key& record, int key)
{
    replaceTemplateText(section, QStringLiteral("fileName"), fileName);
    replaceTemplateFloat(section, QStringLiteral("gain"), 0);
    // The number format is the only difference: 48000 frames are written as 48000.00000000 or as
    // 48000.
    if (floatPositions) {
        replaceTemplateFloat(section, QStringLiteral("sampleStart"), 0);
        replaceTemplateFloat(section, QStringLiteral("sampleStop"), static_cast<float>(wav.frames));
    } else {
        replaceTemplateInt(section, QStringLiteral("sampleStart"), 0);
        replaceTemplateInt(section, QStringLiteral("sampleStop"), wav.frames);
    }
    replaceTemplateFloat(section, QStringLiteral("tune"), 0);
    replaceTemplateInt(section, QStringLiteral("keyHigh"), record.highKey);
    replaceTemplateInt(section, QStringLiteral("keyLow"), record.lowKey);
    // The root is the key the sample was rendered for, while keyLow and keyHigh give the zone it
    // is stretched over.
    replaceTemplateInt(section, QStringLiteral("keyRoot"), key);
    replaceTemplateInt(section, QStringLiteral("velocityHigh"), multisample.mappingsettings.range_end);
    replaceTemplateInt(section, QStringLiteral("velocityLow"), multisample.mappingsettings.range_start);
}

// Matches finished text, so fillZone() has to put the numbers in first. A layer from 0 to 63 loses
// low="0" and keeps high="63".
void TemplateExporter::applyVelocityAttributes(QByteArray& section, const KVmsl& multisample)
{
    if (multisample.mappingsettings.range_start == 0)
        section.replace(QByteArray("low=\"0\""), QByteArray());
    if (multisample.mappingsettings.range_end == 127)
        section.replace(QByteArray("high=\"127\""), QByteArray());
}

void TemplateExporter::fillDocumentHeader(QByteArray& document, bool xml) const
{
    auto text = [xml](const QString& t) { return xml ? KVxmlText(t) : KVlineText(t); };
    replaceTemplateText(document, QStringLiteral("name"), text(KVutil_fromRecordText(project_->name, sizeof project_->name)));
    replaceTemplateText(document, QStringLiteral("generator"), QStringLiteral("Kestrelvane 6"));
    // Cut to 24 characters before escaping, so the cut cannot split an entity. The written text
    // may be longer: 24 ampersands become 120 characters.
    replaceTemplateText(document, QStringLiteral("category"), text(tags_.category.left(24)));
    replaceTemplateText(document, QStringLiteral("creator"), text(tags_.creator.left(24)));
    QByteArray keywords;
    for (const QString& keyword : tags_.keywords)
        keywords += QStringLiteral("      <keyword>%1</keyword>\n").arg(text(keyword.left(24))).toUtf8();
    // Inserted as bytes because the lines are already escaped and encoded. Without keywords the
    // placeholder is replaced by nothing and disappears.
    replaceTemplateBytes(document, QStringLiteral("keywordsSection"), keywords);
}

bool TemplateExporter::writeDocument(const QString& path, const QByteArray& document)
{
    // Every placeholder of the templates has been filled by now; one still
    // there would reach the device as text.
    static const QRegularExpression placeholders(QStringLiteral("###[A-Za-z]+###"));
    // The names to look for come from the skeletons, not from the document, so a project name that
    // happens to look like a placeholder does not block the export. The pattern takes letters
    // only, so a template key has to consist of letters to be covered by this check.
    for (const QByteArray* skeleton : {&mainTemplate_, &sampleTemplate_}) {
        auto found = placeholders.globalMatch(QString::fromUtf8(*skeleton));
        while (found.hasNext()) {
            const QString left = found.next().captured();
            if (document.contains(left.toUtf8())) {
                fail(tr("The file \"%1\" was not written: its template leaves %2 unfilled.")
                         .arg(KVutil_toSlashPath(path), left));
                return false;
            }
        }
    }
    QByteArray bytes = document;
    // Any CR brought in by inserted text goes first; a CR LF already there would otherwise end up
    // as CR CR LF.
    bytes.replace('\r', QByteArray());
    bytes.replace("\n", "\r\n");
    const QByteArray local = KVutil_toSlashPath(path).toUtf8();
    KVsafeFile file;
    // The order of the chain matters: commit() is reached only after the file was opened and
    // written in full.
    if (!file.open(local.constData()) || !file.write(bytes.constData(), static_cast<size_t>(bytes.size())) ||
        !file.commit()) {
        fail(tr("The file \"%1\" could not be written: %2")
                 .arg(KVutil_toSlashPath(path), QString::fromStdString(file.errorText())));
        return false;
    }
    return true;
}

bool TemplateExporter::packFolder(const QString& folder, const QString& archivePath, const QString& progressText,
                                  const std::function<QString(const QString&)>& entryName, int level)
{
    // Subfolders are not packed. The sorted list gives the entries a fixed order, whatever order
    // the file system returns.
    const QStringList files =
        QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    ZipArchive archive;
    const std::string text = progressText.toStdString();
    int count = 0;
    for (const QString& name : files) {
        ++count;
        // Reported before the file is read: the third of 12 files shows 0.25. An empty folder
        // never gets here, so there is no division by zero; save() then refuses the empty archive.
        KVprogress_report(static_cast<float>(count) / static_cast<float>(files.size()), 0, text);
        if (KVprogress_isCancelled()) {
            cancel();
            return false;
        }
        QFile file(folder + QLatin1Char('/') + name);
        if (!file.open(QIODevice::ReadOnly)) {
            fail(tr("The file \"%1\" could not be read for the archive: %2").arg(file.fileName(), file.errorString()));
            return false;
        }
        // The archive holds the content of all the files in memory until save(), so the peak is
        // roughly the size of the folder.
        if (!archive.addFile(entryName(name), file.readAll(), level)) {
            fail(archive.errorText());
            return false;
        }
    }
    if (!archive.save(archivePath)) {
        fail(archive.errorText());
        return false;
    }
    // The rendering folders of exports killed part-way go with a finished one,
    // as the safe writer's leftovers go with the next write of their target.
    KVstagingFolder::clearLeftovers();
    return true;
}
