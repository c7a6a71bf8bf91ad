// The Synthstrom Deluge preset and the Waldorf Quantum map: where they go,
// their zones, roots, loops and escaping, read back with an XML reader and a
// small map parser.
#include "DelugeExporter.h"
#include "QuantumExporter.h"
#include "template_fixture.h"

#include <QTemporaryDir>

namespace {

// The folder comes from the environment variable KV_TEST_SOURCE_DIR, so it has to be set to the
// source tree before the tests run; unset, the path starts at "/tests".
QByteArray golden(const char* name)
{
    return readBytes(QString::fromLocal8Bit(qgetenv("KV_TEST_SOURCE_DIR")) + QStringLiteral("/tests/engine/templates/golden/") +
                     QLatin1String(name));
}

// One line of a map: the quoted location, then the numbers.
struct MapLine {
    QString location;
    // The whole numbers are parsed for comparing; the tune, gain, pan and loop positions stay
    // text, so that a test can hold the exact digits written.
    int root, keyLow, keyHigh, velocityLow, velocityHigh;
    QString tune, gain, pan;
    int start, stop, loopMode;
    QString loopStart, loopStop;
};

// Splits at line feeds and trims, which also takes off the carriage return of each line. A line
// needs 16 fields after the location, though just the first 13 are kept. The checks are EXPECT
// because a function that returns a value cannot use ASSERT; a short line is therefore reported
// and then skipped, which keeps f[0] to f[12] within range.
std::vector<MapLine> parseMap(const QByteArray& document)
{
    std::vector<MapLine> lines;
    for (const QByteArray& raw : document.split('\n')) {
        const QString line = QString::fromLatin1(raw).trimmed();
        if (line.isEmpty())
            continue;
        EXPECT_TRUE(line.startsWith(QLatin1Char('"'))) << line.toStdString();
        // The search starts behind the opening quote. Cutting at the closing one first keeps a
        // location with blanks, such as "samples/Pad/Low C-00-048.wav", in one piece; splitting
        // the whole line at blanks would shift every number after it.
        const int close = line.indexOf(QLatin1Char('"'), 1);
        const QStringList f = line.mid(close + 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        EXPECT_EQ(f.size(), 16) << line.toStdString();
        if (f.size() < 16)
            continue;
        lines.push_back({line.mid(1, close - 1), f[0].toInt(), f[1].toInt(), f[2].toInt(), f[3].toInt(), f[4].toInt(),
                         f[5], f[6], f[7], f[8].toInt(), f[9].toInt(), f[10].toInt(), f[11], f[12]});
    }
    return lines;
}

} // namespace

TEST(DelugeExport, ThePresetOfTheCurrentLayerAndItsSampleFolder)
{
    TemplateProject p;
    // Layer 1 is the second one. Choosing it instead of the first shows that the exporter follows
    // this setting; the zones below are compared with p.key(k, 1).
    p.get()->currentMultisample = 1;
    QTemporaryDir root;
    DelugeExporter exporter(p.get(), root.path() + QStringLiteral("/SYNT007.XML"), templateFolder());
    exporter.setExportSettings(kTemplateWord);
    ASSERT_TRUE(exporter.hasTemplates());
    ASSERT_TRUE(exporter.run()) << exporter.errorText().toStdString();

    // The target named SYNT007.XML directly below the root, but the preset goes to the SYNTHS
    // folder there and the samples to a folder of the preset's name under SAMPLES/KVAN.
    const QString document = root.path() + QStringLiteral("/SYNTHS/SYNT007.XML");
    checkXmlLint(document);
    const QByteArray xml = readBytes(document);
    // Equal counts mean that no line feed stands without its carriage return.
    EXPECT_EQ(xml.count('\n'), xml.count("\r\n"));
    EXPECT_TRUE(xml.contains("loopMode=\"0\"")) << "the instrument's default without loop all";
    EXPECT_EQ(QDir(root.path() + QStringLiteral("/SAMPLES/KVAN/SYNT007")).entryList(QDir::Files),
              (QStringList{QStringLiteral("Noname048.wav"), QStringLiteral("Noname060.wav"), QStringLiteral("Noname072.wav")}));

    const auto ranges = xmlElements(xml, QStringLiteral("sampleRange"));
    const auto files = xmlElements(xml, QStringLiteral("fileName"));
    const auto zones = xmlElements(xml, QStringLiteral("zone"));
    // This has to stop the test on a mismatch, since the loop below indexes the ranges 0 to 2.
    ASSERT_EQ(ranges.size(), 3u) << "the current layer only";
    const int roots[] = {48, 60, 72};
    for (int i = 0; i < 3; ++i) {
        const int k = roots[i];
        SCOPED_TRACE(k);
        EXPECT_EQ(ranges[i].at(QStringLiteral("rootNote")).toInt(), k);
        // The transposition brings the root to note 60: key 48 needs 12, key 60 needs 0 and key 72
        // needs -12.
        EXPECT_EQ(ranges[i].at(QStringLiteral("transpose")).toInt(), 60 - k);
        EXPECT_EQ(ranges[i].at(QStringLiteral("rangeTopNote")).toInt(), p.key(k, 1)->highKey);
        EXPECT_EQ(ranges[i].at(QStringLiteral("rangeBottomNote")).toInt(), p.key(k, 1)->lowKey);
        const QString file = files[i].at(QString());
        // The note is padded to three digits, so key 48 gives "Noname048.wav". The path is
        // relative to the card's root, which is why the next check can append it to the export
        // folder.
        EXPECT_EQ(file, QStringLiteral("SAMPLES/KVAN/SYNT007/Noname%1.wav").arg(k, 3, 10, QLatin1Char('0')));
        EXPECT_TRUE(QFileInfo::exists(root.path() + QLatin1Char('/') + file));
        if (k == 48)
            EXPECT_EQ(zones[i].count(QStringLiteral("startLoopPos")) + zones[i].count(QStringLiteral("endLoopPos")), 0u)
                << "no loop points without a loop";
        else
            EXPECT_EQ(zones[i].at(QStringLiteral("startLoopPos")).toInt(), k == 60 ? 100 : 50);
        EXPECT_EQ(zones[i].at(QStringLiteral("endSamplePos")).toInt(), k == 72 ? 600 : 400);
    }
    EXPECT_EQ(xml, golden("deluge_SYNT007.XML")) << xml.toStdString();

    // The same exporter runs a second time over its own document, so a run must replace the
    // earlier result and take up the changed settings: the loop mode goes from 0 to 2.
    exporter.setExportSettings(kTemplateWord | KV_EXPORT_ONLY_LOOPS);
    ASSERT_TRUE(exporter.run()) << exporter.errorText().toStdString();
    EXPECT_TRUE(readBytes(document).contains("loopMode=\"2\""));
}

TEST(DelugeExport, NamesAreEscapedInTheDocument)
{
    TemplateProject p("P<&>\"", {"L&<1>"});
    // Just key 60 of the first layer gets this name. The ranges come in key order 48, 60, 72, so
    // it is the second file name that is checked below.
    KVutil_copyText(p.key(60, 0)->name, "a&b<c>\"d'");
    QTemporaryDir root;
    DelugeExporter exporter(p.get(), root.path() + QStringLiteral("/SYNT001.XML"), templateFolder());
    exporter.setExportSettings(kTemplateWord);
    ASSERT_TRUE(exporter.run()) << exporter.errorText().toStdString();
    const QString document = root.path() + QStringLiteral("/SYNTHS/SYNT001.XML");
    checkXmlLint(document);
    const auto files = xmlElements(readBytes(document), QStringLiteral("fileName"));
    ASSERT_EQ(files.size(), 3u);
    // The card cannot hold < > and ", so the file has "_" for them; & and ' stay, escaped.
    EXPECT_EQ(files[1].at(QString()), QStringLiteral("SAMPLES/KVAN/SYNT001/a&b_c__d'060.wav"));
    // The name read back from the XML, with its entities resolved, must be the name on disk
    // character for character; an escape that leaked into the file name would fail here.
    EXPECT_TRUE(QFileInfo::exists(root.path() + QLatin1Char('/') + files[1].at(QString())));
}

TEST(QuantumExport, TheMapOfEveryLayerBesideItsSamples)
{
    TemplateProject p;
    QTemporaryDir root;
    // The target has two dots on purpose: the sample folder takes the part before the first one,
    // "Pad", while the document keeps the full name "Pad.Soft.map".
    QuantumExporter exporter(p.get(), root.path() + QStringLiteral("/Pad.Soft.map"), templateFolder());
    exporter.setExportSettings(kTemplateWord | KV_EXPORT_ONLY_LOOPS);
    ASSERT_TRUE(exporter.hasTemplates());
    ASSERT_TRUE(exporter.run()) << exporter.errorText().toStdString();

    const QString document = root.path() + QStringLiteral("/samples/Pad/Pad.Soft.map");
    const QByteArray map = readBytes(document);
    ASSERT_FALSE(map.isEmpty());
    EXPECT_EQ(map.count('\n'), map.count("\r\n"));
    const auto lines = parseMap(map);
    ASSERT_EQ(lines.size(), 6u);
    const int roots[] = {48, 60, 72};
    for (int i = 0; i < 6; ++i) {
        const int m = i / 3, k = roots[i % 3];
        SCOPED_TRACE(testing::Message() << "layer " << m << " key " << k);
        const MapLine& l = lines[i];
        EXPECT_EQ(l.location, QStringLiteral("samples/Pad/Noname-%1-%2.wav").arg(m, 2, 10, QLatin1Char('0')).arg(k, 3, 10, QLatin1Char('0')));
        EXPECT_TRUE(QFileInfo::exists(root.path() + QLatin1Char('/') + l.location));
        EXPECT_EQ(l.root, k);
        EXPECT_EQ(l.keyLow, p.key(k, m)->lowKey);
        EXPECT_EQ(l.keyHigh, p.key(k, m)->highKey);
        EXPECT_EQ(l.velocityLow, m == 0 ? 0 : 64);
        EXPECT_EQ(l.velocityHigh, m == 0 ? 63 : 127);
        EXPECT_EQ(l.loopMode, 1);
        EXPECT_EQ(l.stop, k == 72 ? 600 : 400);
        // With only loops asked for, key 48 has loop mode 1 as well although it has no loop of its
        // own; its loop then spans the whole sample, from 0 to 1.
        if (k == 48) {
            EXPECT_EQ(l.loopStart, QStringLiteral("0.00000000"));
            EXPECT_EQ(l.loopStop, QStringLiteral("1.00000000"));
        } else if (k == 60) {
            EXPECT_EQ(l.loopStart, QStringLiteral("0.25000000")) << "100 of 400 frames";
            // The position is the loop's last frame, 299, over the 400 frames. The expected text
            // is computed in float too, because single precision can already show in the eighth
            // decimal of 0.7475.
            EXPECT_EQ(l.loopStop, QString::number(299.0f / 400.0f, 'f', 8));
        }
    }
    EXPECT_EQ(map, golden("quantum_Pad.map")) << map.toStdString();

    exporter.setExportSettings(kTemplateWord);
    ASSERT_TRUE(exporter.run());
    for (const MapLine& l : parseMap(readBytes(document)))
        EXPECT_EQ(l.loopMode, 0);
}

// A sample name never starts with its separator: a blank key name gives the
// layer's name, else the project's, else "Sample", made safe for the card,
// and the map names the files written.
TEST(QuantumExport, ABlankKeyNameGivesTheNameOfItsLayerOrProject)
{
    struct Case {
        const char* what;
        const char* keyName;
        const char* layer;
        const char* project;
        const char* file; // of key 48 in the first layer
    };
    // A key name of blanks counts as none, and each unsafe character becomes one "_": "Bright?*"
    // gives "Bright__". The ending "-00-048" is the layer's index and the key, padded to two and
    // three digits.
    const Case cases[] = {
        {"key named", "Low C", "Soft", "Piano", "Low C-00-048.wav"},
        {"key unnamed", "", "Soft", "Piano", "Soft-00-048.wav"},
        {"key blank, layer unsafe", "  ", "Bright?*", "Piano", "Bright__-00-048.wav"},
        {"layer unnamed", "", "", "Piano \"1\"", "Piano _1_-00-048.wav"},
        {"nothing named", "", "", "", "Sample-00-048.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TemplateProject p(c.project, {c.layer, "Hard"});
        KVutil_copyText(p.key(48, 0)->name, c.keyName);
        QTemporaryDir root;
        QuantumExporter exporter(p.get(), root.path() + QStringLiteral("/Pad.map"), templateFolder());
        exporter.setExportSettings(kTemplateWord);
        ASSERT_TRUE(exporter.run()) << exporter.errorText().toStdString();
        const std::vector<MapLine> lines = parseMap(readBytes(exporter.documentPath()));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].location, QStringLiteral("samples/Pad/") + QString::fromUtf8(c.file));
        EXPECT_TRUE(QFileInfo::exists(root.path() + QStringLiteral("/samples/Pad/") + QString::fromUtf8(c.file)));
    }
}

TEST(TemplateExport, ACancelledRenderWritesNoDocumentAndAnUnusableNameIsRefused)
{
    TemplateProject p;
    QTemporaryDir root;
    {
        // The cancellation is set up in a block of its own so that it ends before the exports
        // below. A cancelled run returns false like a failed one; wasCancelled() and the empty
        // error text tell them apart.
        CancelAt cancel(1);
        QuantumExporter exporter(p.get(), root.path() + QStringLiteral("/Strings.map"), templateFolder());
        exporter.setExportSettings(kTemplateWord);
        EXPECT_FALSE(exporter.run());
        EXPECT_TRUE(exporter.wasCancelled());
        EXPECT_TRUE(exporter.errorText().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(exporter.documentPath()));
    }
    // Without the extension these names leave ".." and nothing at all, neither of which can name a
    // sample folder.
    for (const QString& name : {QStringLiteral("/...map"), QStringLiteral("/.map")}) {
        QuantumExporter exporter(p.get(), root.path() + name, templateFolder());
        exporter.setExportSettings(kTemplateWord);
        EXPECT_FALSE(exporter.run());
        EXPECT_FALSE(exporter.errorText().isEmpty()) << name.toStdString();
    }
    // A plain file now stands where the exporter needs its SYNTHS folder, so the folder cannot be
    // made, and the message has to name it.
    QFile blocker(root.path() + QStringLiteral("/SYNTHS"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    DelugeExporter deluge(p.get(), root.path() + QStringLiteral("/SYNT002.XML"), templateFolder());
    deluge.setExportSettings(kTemplateWord);
    EXPECT_FALSE(deluge.run());
    EXPECT_TRUE(deluge.errorText().contains(QStringLiteral("SYNTHS"))) << deluge.errorText().toStdString();
}
