// Every template exporter and the SFZ writer with names that have tripped
// samplers up: each document is UTF-8 and parses, names every file it refers
// to by the exact bytes of a file written, keeps no placeholder, and an export
// for a device's card holds only names the card's file system can.
#include "BitwigExporter.h"
#include "DelugeExporter.h"
#include "ProphetXExporter.h"
#include "QuantumExporter.h"
#include "sfz_reader.h"
#include "template_fixture.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtEndian>

#include <zip.h>

namespace {

const char* const kNames[] = {"K\xC3\xA9", "Caf\xC3\xA9 \xE2\x82\xAC", "K\"1", "Strings <legato>", "a*b?", "  dots..."};

// What one export wrote: its documents, every file (relative path, UTF-8
// bytes; archive entries for an archive) and every file the documents refer
// to; onCard: the names written to a device's card.
struct Written {
    std::map<QString, QByteArray> documents;
    QList<QByteArray> files;
    QList<QByteArray> references;
    QList<QByteArray> onCard;
};

// Every file below root, relative to it.
QList<QByteArray> filesBelow(const QString& root)
{
    QList<QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next()).toUtf8();
    return files;
}

// The entries of an archive as stored (raw bytes), read by libzip; stored
// says whether every entry is stored rather than deflated.
std::map<QByteArray, QByteArray> zipEntries(const QString& path, bool* stored = nullptr)
{
    std::map<QByteArray, QByteArray> entries;
    int code = 0;
    zip_t* archive = zip_open(path.toUtf8().constData(), ZIP_RDONLY, &code);
    EXPECT_NE(archive, nullptr) << path.toStdString();
    if (!archive)
        return entries;
    if (stored)
        *stored = true;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st);
        if (stored && st.comp_method != ZIP_CM_STORE)
            *stored = false;
        QByteArray bytes(static_cast<int>(st.size), '\0');
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        EXPECT_EQ(zip_fread(file, bytes.data(), st.size), static_cast<zip_int64_t>(st.size));
        zip_fclose(file);
        entries[QByteArray(st.name)] = bytes;
    }
    zip_close(archive);
    return entries;
}

QString findFile(const QString& root, const QString& pattern)
{
    QDirIterator it(root, {pattern}, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

// A document saved where xmllint can read it, checked, and its elements'
// texts or attribute values.
QList<QByteArray> xmlReferences(const QByteArray& xml, const QString& element, const QString& attribute)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/d.xml");
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(xml);
    f.close();
    checkXmlLint(path);
    EXPECT_TRUE(xml.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << xml.left(60).toStdString();
    QList<QByteArray> found;
    for (const auto& e : xmlElements(xml, element))
        found << (e.count(attribute) ? e.at(attribute).toUtf8() : QByteArray());
    return found;
}

// The one quoted field of each line of a Quantum map or a Prophet X group,
// with the number of fields after it.
QList<QByteArray> quotedReferences(const QByteArray& document, const QByteArray& start, int fields)
{
    QList<QByteArray> found;
    for (QByteArray line : document.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        EXPECT_TRUE(line.startsWith(start + '"')) << line.toStdString();
        EXPECT_EQ(line.count('"'), 2) << "one quoted field: " << line.toStdString();
        const int open = line.indexOf('"');
        const int close = line.indexOf('"', open + 1);
        const QList<QByteArray> rest = line.mid(close + 1).simplified().split(' ');
        EXPECT_EQ(rest.size(), fields) << line.toStdString();
        for (const QByteArray& number : rest) {
            bool ok = false;
            number.toDouble(&ok);
            EXPECT_TRUE(ok) << number.toStdString() << " in " << line.toStdString();
        }
        found << line.mid(open + 1, close - open - 1);
    }
    return found;
}

// A name a FAT or exFAT card holds: none of " * < > ? | (allowed lists what
// the format puts there itself), no trailing dot or blank, 255 bytes at most.
void expectCardSafe(const QByteArray& path, const QByteArray& allowed = QByteArray())
{
    for (const QByteArray& part : path.split('/')) {
        for (char c : QByteArray("\"*<>?|"))
            if (c && !allowed.contains(c)) {
                EXPECT_FALSE(part.contains(c)) << path.toStdString();
            }
        EXPECT_FALSE(part.endsWith('.') || part.endsWith(' ')) << path.toStdString();
        EXPECT_LE(part.size(), 255) << path.toStdString();
    }
}

// The name as the key-sample name of key 60 in both layers.
void nameKeys(TemplateProject& p, const char* name)
{
    for (int m = 0; m < 2; ++m)
        KVutil_copyText(p.key(60, m)->name, name);
}

Written runBitwig(TemplateProject& p, const QString& name, const QString& out)
{
    Written w;
    const QString archive = out + QLatin1Char('/') + name + QStringLiteral(".multisample");
    BitwigExporter exporter(p.get(), archive, templateFolder());
    exporter.setExportSettings(kTemplateWord);
    exporter.setTags(ExportTags{name, name, {name}});
    EXPECT_TRUE(exporter.run()) << exporter.errorText().toStdString();
    EXPECT_EQ(filesBelow(out), QList<QByteArray>{(name + QStringLiteral(".multisample")).toUtf8()});
    bool stored = false;
    for (const auto& entry : zipEntries(archive, &stored))
        w.files << entry.first;
    EXPECT_TRUE(stored) << "the format asks for stored entries";
    w.documents["multisample.xml"] = zipEntries(archive)[QByteArray("multisample.xml")];
    w.references = xmlReferences(w.documents["multisample.xml"], QStringLiteral("sample"), QStringLiteral("file"));
    const auto header = xmlElements(w.documents["multisample.xml"], QStringLiteral("multisample"));
    const auto creator = xmlElements(w.documents["multisample.xml"], QStringLiteral("creator"));
    EXPECT_EQ(header.empty() ? QString() : header[0].at(QStringLiteral("name")), name);
    EXPECT_EQ(creator.empty() ? QString() : creator[0].at(QString()), name.left(24));
    return w;
}

// Runs a card exporter on target below out; the document is the file that
// pattern finds there.
template <class Exporter>
QByteArray runCardExport(TemplateProject& p, const QString& target, const QString& out, const QString& pattern,
                         Written* w)
{
    Exporter exporter(p.get(), out + QLatin1Char('/') + target, templateFolder());
    exporter.setExportSettings(kTemplateWord);
    EXPECT_TRUE(exporter.run()) << exporter.errorText().toStdString();
    w->files = w->onCard = filesBelow(out);
    const QString document = findFile(out, pattern);
    return w->documents[document] = readBytes(document);
}

Written runDeluge(TemplateProject& p, const QString& name, const QString& out)
{
    Written w;
    const QByteArray xml = runCardExport<DelugeExporter>(p, name + QStringLiteral(".XML"), out, QStringLiteral("*.XML"), &w);
    w.references = xmlReferences(xml, QStringLiteral("fileName"), QString());
    for (const auto& zone : xmlElements(xml, QStringLiteral("zone")))
        EXPECT_EQ(zone.count(QStringLiteral("startLoopPos")), zone.count(QStringLiteral("endLoopPos")));
    return w;
}

Written runQuantum(TemplateProject& p, const QString& name, const QString& out)
{
    Written w;
    const QByteArray map = runCardExport<QuantumExporter>(p, name + QStringLiteral(".map"), out, QStringLiteral("*.map"), &w);
    w.references = quotedReferences(map, QByteArray(), 16);
    return w;
}

Written runProphetX(TemplateProject& p, const QString& name, const QString& out)
{
    Written w;
    ProphetXExporter exporter(p.get(), out + QStringLiteral("/05. ") + name + QStringLiteral("_Pad.zip"), templateFolder());
    exporter.setTargetFolders(QStringLiteral("03 ") + name, QStringLiteral("u05"));
    exporter.setExportSettings(kTemplateWord);
    EXPECT_TRUE(exporter.run()) << exporter.errorText().toStdString();
    w.onCard = filesBelow(out);
    const QString archive = findFile(out, QStringLiteral("*.zip"));
    const QByteArray folder = exporter.archiveFolderName().toUtf8();
    for (const auto& entry : zipEntries(archive)) {
        // The "|" between the name parts is the format's own.
        expectCardSafe(entry.first, "|");
        EXPECT_TRUE(entry.first.startsWith(folder + '/')) << entry.first.toStdString();
        w.files << entry.first;
        if (entry.first.endsWith(".grp")) {
            EXPECT_EQ(entry.first, folder + '/' + folder + ".grp");
            w.documents[QString::fromUtf8(entry.first)] = entry.second;
            for (const QByteArray& file : quotedReferences(entry.second, "sample ", 7))
                w.references << folder + '/' + file;
        }
    }
    return w;
}

Written runSfz(TemplateProject& p, const QString& name, const QString& out)
{
    Written w;
    const QByteArray record = KVutil_toBackslashPath(out).toUtf8();
    char message[KV_MSG_SIZE];
    EXPECT_EQ(KVexport_DimensionSFZ(record.constData(), name.toUtf8().constData(), "sfz", p.get(), kTemplateWord, message),
              KVexportResult::Done)
        << message;
    w.files = filesBelow(out);
    const QString document = out + QLatin1Char('/') + name + QStringLiteral(".sfz");
    w.documents[document] = readBytes(document);
    std::string error;
    const std::vector<SfzOpcodes> regions = kvReadSfz(w.documents[document].toStdString(), &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(regions.size(), 6u);
    int channels = 0;
    for (const SfzOpcodes& region : regions) {
        const std::string sample = kvSfzValue(region, "sample", "");
        w.references << QByteArray::fromStdString(sample);
        KVwaveformat format{};
        int32_t loopStart, loopEnd, unity, frames;
        char text[KV_MSG_SIZE];
        if (KVwav_readInfo((out.toStdString() + "/" + sample).c_str(), &format, &loopStart, &loopEnd, &unity, &frames,
                           text))
            channels += format.nChannels;
    }

    // An outside reader: polyphone's import, saved as a SoundFont 2 bank,
    // holds every region's sample (a stereo one as two).
    QTemporaryDir converted;
    int code = -1;
    const QString log = runTool(QStringLiteral("polyphone"),
                                {QStringLiteral("-1"), QStringLiteral("-i"), document, QStringLiteral("-d"),
                                 converted.path(), QStringLiteral("-o"), QStringLiteral("bank")},
                                &code);
    EXPECT_EQ(code, 0) << "polyphone (scripts/deps.sh test installs it): " << log.toStdString();
    const QByteArray bank = readBytes(converted.path() + QStringLiteral("/bank.sf2"));
    const int shdr = bank.indexOf("shdr");
    EXPECT_GE(shdr, 0);
    if (shdr >= 0) {
        const uint32_t size = qFromLittleEndian<quint32>(bank.constData() + shdr + 4);
        EXPECT_EQ(static_cast<int>(size / 46) - 1, channels) << "samples polyphone found";
    }
    return w;
}

} // namespace

TEST(ExportDocuments, EveryNameIsWrittenAsUtf8AndNamesTheFilesAsWritten)
{
    struct Format {
        const char* name;
        Written (*run)(TemplateProject&, const QString&, const QString&);
    };
    const Format formats[] = {{"Bitwig", runBitwig},
                              {"Deluge", runDeluge},
                              {"Quantum", runQuantum},
                              {"Prophet X", runProphetX},
                              {"SFZ", runSfz}};
    QTextCodec* utf8 = QTextCodec::codecForName("UTF-8");
    for (const char* name : kNames) {
        for (const Format& format : formats) {
            SCOPED_TRACE(testing::Message() << format.name << " with \"" << name << "\"");
            TemplateProject p(name, {name, "Hard"});
            nameKeys(p, name);
            QTemporaryDir out;
            const Written w = format.run(p, QString::fromUtf8(name), out.path());
            ASSERT_FALSE(w.documents.empty());
            for (const auto& document : w.documents) {
                SCOPED_TRACE(document.first.toStdString());
                ASSERT_FALSE(document.second.isEmpty());
                QTextCodec::ConverterState state;
                utf8->toUnicode(document.second.constData(), document.second.size(), &state);
                EXPECT_EQ(state.invalidChars, 0) << "UTF-8";
                EXPECT_FALSE(document.second.contains("###")) << document.second.toStdString();
            }
            EXPECT_EQ(w.references.size(), format.run == runDeluge ? 3 : 6) << "Deluge: the current layer";
            for (const QByteArray& reference : w.references)
                EXPECT_TRUE(w.files.contains(reference)) << reference.toStdString() << " among "
                                                         << QByteArray(w.files.join(' ')).toStdString();
            for (const QByteArray& file : w.onCard)
                expectCardSafe(file);
            if (format.run != runBitwig && format.run != runSfz) {
                EXPECT_FALSE(w.onCard.isEmpty());
            }
        }
    }
}

TEST(ExportDocuments, CardNamesAreCutAtACharacterAndCollisionsRefused)
{
    // 300 bytes of two-byte characters: cut to 254 bytes (127 characters) so
    // that no character is split, 251 with room for ".wav".
    std::string name;
    for (int i = 0; i < 150; ++i)
        name += "\xC3\xA9";
    EXPECT_EQ(KVutil_cardFileName(name), name.substr(0, 254));
    EXPECT_EQ(KVutil_cardFileName(name, ".wav"), name.substr(0, 250) + ".wav");
    EXPECT_EQ(KVutil_cardFileName("a*b?<c>|\"d:e/f"), "a_b__c___d_e_f");
    EXPECT_EQ(KVutil_cardFileName("  dots... "), "  dots____");
    EXPECT_EQ(KVutil_cardFileName("x.", ".wav"), "x..wav") << "the dot before the extension is no trailing one";

    // Two keys whose names differ only in characters the card cannot hold.
    TemplateProject p("Piano", {"Soft"});
    KVutil_copyText(p.key(48, 0)->name, "a*");
    KVutil_copyText(p.key(60, 0)->name, "a?");
    QTemporaryDir out;
    QuantumExporter exporter(p.get(), out.path() + QStringLiteral("/Pad.map"), templateFolder());
    exporter.setExportSettings(kTemplateWord);
    // The note numbers keep them apart in the Quantum's names: no collision.
    EXPECT_TRUE(exporter.run()) << exporter.errorText().toStdString();
    // Deluge's names put the key name first; without the note (a naming
    // scheme of the key name alone) the two would share a file on the card.
    char message[KV_MSG_SIZE];
    const QByteArray record = KVutil_toBackslashPath(out.path()).toUtf8();
    EXPECT_EQ(KVexport_WavFilesOfProject(record.constData(), "<#kn#>", p.get(), kTemplateWord, false, message,
                                         KVnameRule::Card),
              KVexportResult::Failed);
    EXPECT_TRUE(QString::fromUtf8(message).contains(QStringLiteral("Key 48 and Key 60 get the same file name \"a_.wav\"")))
        << message;
    EXPECT_EQ(KVexport_WavFilesOfProject(record.constData(), "<#kn#>", p.get(), kTemplateWord, false, message),
              KVexportResult::Done)
        << "on this system the names stay apart: " << message;
}

TEST(ExportDocuments, ATemplatePlaceholderLeftUnfilledStopsTheDocumentAndTheBankGetsACardName)
{
    // A sample template with a placeholder no exporter fills.
    QTemporaryDir templates;
    for (const char* file : {"QuantumTemplate_Main.map", "QuantumTemplate_Sample.map"})
        QFile::copy(templateFolder() + QLatin1Char('/') + QLatin1String(file),
                    templates.path() + QLatin1Char('/') + QLatin1String(file));
    QFile sample(templates.path() + QStringLiteral("/QuantumTemplate_Sample.map"));
    ASSERT_TRUE(sample.open(QIODevice::Append));
    sample.write("###extra###\n");
    sample.close();
    TemplateProject p;
    QTemporaryDir out;
    QuantumExporter exporter(p.get(), out.path() + QStringLiteral("/Pad.map"), templates.path());
    exporter.setExportSettings(kTemplateWord);
    EXPECT_FALSE(exporter.run());
    EXPECT_TRUE(exporter.errorText().contains(QStringLiteral("###extra###"))) << exporter.errorText().toStdString();
    EXPECT_FALSE(QFileInfo::exists(exporter.documentPath()));

    // The microSAMPLER's bank goes to its card too.
    TemplateProject bank("a*b?", {"Soft"});
    char message[KV_MSG_SIZE];
    const QByteArray record = KVutil_toBackslashPath(out.path()).toUtf8();
    ASSERT_EQ(KVexport_MicroSamplerBank(bank.get(), record.constData(), kTemplateWord, message), KVexportResult::Done)
        << message;
    EXPECT_TRUE(QFileInfo::exists(out.path() + QStringLiteral("/a_b_.msmpl_bank")));
}
