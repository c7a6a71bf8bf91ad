// The Bitwig Studio exporter: the archive's entries and audio, the document's
// zones, velocities, roots and loops, tags, escaping, cancel and a full disk.
#include "BitwigExporter.h"
#include "template_fixture.h"

#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>

namespace {

// Does one export in its constructor and keeps what the tests compare. The archive is unpacked
// again, so `document` and the WAV files are what a reader of the archive would get, not the
// exporter's own working files. Everything lies under `out`, so the paths are good only as long as
// the struct lives.
struct BitwigRun {
    QTemporaryDir out;
    QString archive;
    QString extracted;
    QStringList entries;
    QByteArray document;
    bool ok = false;
    QString error;

    BitwigRun(TemplateProject& p, const ExportTags& tags, const QString& fileName = QStringLiteral("Piano.multisample"))
    {
        archive = out.path() + QLatin1Char('/') + fileName;
        extracted = out.path() + QStringLiteral("/x");
        BitwigExporter exporter(p.get(), archive, templateFolder());
        exporter.setExportSettings(kTemplateWord);
        EXPECT_TRUE(exporter.hasTemplates());
        exporter.setTags(tags);
        ok = exporter.run();
        error = exporter.errorText();
        // After a failed export `entries` and `document` stay empty, so a test has to assert `ok`
        // before it indexes into anything parsed from them.
        if (!ok)
            return;
        // Has to come before the document is read: checkArchive is what fills the `extracted`
        // folder.
        entries = checkArchive(archive, extracted);
        document = readBytes(extracted + QStringLiteral("/multisample.xml"));
        checkXmlLint(extracted + QStringLiteral("/multisample.xml"));
    }
};

} // namespace

// Checks the document against three sources: the project's key records for zones, the extracted
// WAV files for lengths and loops, and a stored golden file for the exact bytes.
TEST(BitwigExport, TheArchiveHoldsTheDocumentAndEveryKeySampleWithItsZoneVelocityRootAndLoop)
{
    TemplateProject p;
    BitwigRun run(p, ExportTags{QStringLiteral("Keys"), QStringLiteral("Me"), {QStringLiteral("Warm"), QString(), QStringLiteral("Soft")}});
    ASSERT_TRUE(run.ok) << run.error.toStdString();

    QStringList sorted = run.entries;
    std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    EXPECT_EQ(run.entries, sorted) << "entries by name, case ignored";
    ASSERT_EQ(run.entries.count(QStringLiteral("multisample.xml")), 1);
    // Two layers of three keys give six WAV files, and the document makes seven.
    EXPECT_EQ(run.entries.size(), 7) << run.entries.join(QLatin1Char(' ')).toStdString();

    EXPECT_TRUE(run.document.contains("\r\n"));
    // Catches line ends converted twice. CR CR LF still holds one LF and one CR LF, so the count
    // below would not notice it.
    EXPECT_FALSE(run.document.contains("\r\r"));
    EXPECT_EQ(run.document.count('\n'), run.document.count("\r\n")) << "every line ends in CR LF";

    const auto header = xmlElements(run.document, QStringLiteral("multisample"));
    ASSERT_EQ(header.size(), 1u);
    EXPECT_EQ(header[0].at(QStringLiteral("name")), QStringLiteral("Piano"));
    // xmlElements stores the text of an element without attributes under the key QString(), which
    // is how category, creator, generator and keyword are read here.
    EXPECT_EQ(xmlElements(run.document, QStringLiteral("category"))[0].at(QString()), QStringLiteral("Keys"));
    EXPECT_EQ(xmlElements(run.document, QStringLiteral("creator"))[0].at(QString()), QStringLiteral("Me"));
    EXPECT_EQ(xmlElements(run.document, QStringLiteral("generator"))[0].at(QString()), QStringLiteral("Kestrelvane 6"));
    const auto keywords = xmlElements(run.document, QStringLiteral("keyword"));
    ASSERT_EQ(keywords.size(), 3u);
    EXPECT_EQ(keywords[1].at(QString()), QString()) << "the empty keyword is kept";

    const auto samples = xmlElements(run.document, QStringLiteral("sample"));
    const auto keys = xmlElements(run.document, QStringLiteral("key"));
    const auto velocities = xmlElements(run.document, QStringLiteral("velocity"));
    const auto loops = xmlElements(run.document, QStringLiteral("loop"));
    ASSERT_EQ(samples.size(), 6u);
    ASSERT_EQ(keys.size(), 6u);
    const int roots[] = {48, 60, 72};
    for (int i = 0; i < 6; ++i) {
        // The document must list the samples layer by layer with keys ascending: i = 4 gives m = 1
        // and k = 60, the stereo key of "Hard". The same index is used for samples, keys,
        // velocities and loops, so each sample needs exactly one of each.
        const int m = i / 3, k = roots[i % 3];
        const KVmsl_key* record = p.key(k, m);
        SCOPED_TRACE(testing::Message() << "layer " << m << " key " << k);
        EXPECT_EQ(keys[i].at(QStringLiteral("root")).toInt(), k);
        EXPECT_EQ(keys[i].at(QStringLiteral("low")).toInt(), record->lowKey) << "0 when left out";
        // The upper end may be missing from the document and then counts as 127, the top MIDI key.
        const QString high = keys[i].count(QStringLiteral("high")) ? keys[i].at(QStringLiteral("high")) : QStringLiteral("127");
        EXPECT_EQ(high.toInt(), record->highKey);
        // The layer's ends (0, 127) are left out: Bitwig takes them as defaults.
        EXPECT_EQ(velocities[i].count(QStringLiteral("low")), m == 0 ? 0u : 1u);
        EXPECT_EQ(velocities[i].count(QStringLiteral("high")), m == 0 ? 1u : 0u);
        if (m == 0)
            EXPECT_EQ(velocities[i].at(QStringLiteral("high")), QStringLiteral("63"));
        else
            EXPECT_EQ(velocities[i].at(QStringLiteral("low")), QStringLiteral("64"));

        const QString file = samples[i].at(QStringLiteral("file"));
        ASSERT_TRUE(run.entries.contains(file)) << file.toStdString();
        KVwaveformat format{};
        int32_t loopStart = 0, loopEnd = 0, unity = 0, frames = 0;
        char error[KV_MSG_SIZE];
        // Length and loop are read back from the extracted WAV, so the document is held against
        // the audio it ships with rather than against the project.
        ASSERT_TRUE(KVwav_readInfo((run.extracted + QLatin1Char('/') + file).toUtf8().constData(), &format, &loopStart,
                                   &loopEnd, &unity, &frames, error));
        EXPECT_EQ(samples[i].at(QStringLiteral("sample-stop")), QString::number(frames) + QStringLiteral(".00000000"));
        EXPECT_EQ(samples[i].at(QStringLiteral("gain")), QStringLiteral("0.00000000"));
        // Key 60 loops forward and key 72 forward-backward; both are expected as "sustain".
        EXPECT_EQ(loops[i].at(QStringLiteral("mode")), k == 48 ? QStringLiteral("off") : QStringLiteral("sustain"));
        // The format's loop stop lies one past the last loop frame; without a
        // loop the bounds are its defaults, 0 and the file length.
        if (k == 48) {
            EXPECT_EQ(loops[i].at(QStringLiteral("start")), QStringLiteral("0.00000000"));
            EXPECT_EQ(loops[i].at(QStringLiteral("stop")), QString::number(frames) + QStringLiteral(".00000000"));
        } else {
            // Makes sure the two comparisons below rest on a real loop: equal bounds, such as the
            // 0 both variables start from, fail here.
            EXPECT_GT(loopEnd, loopStart);
            EXPECT_EQ(loops[i].at(QStringLiteral("start")), QString::number(loopStart) + QStringLiteral(".00000000"));
            // The WAV's loop end is the last frame inside the loop, hence the + 1: a loop of
            // 100..299 has to appear as start 100 and stop 300.
            EXPECT_EQ(loops[i].at(QStringLiteral("stop")), QString::number(loopEnd + 1) + QStringLiteral(".00000000"));
        }
    }

    // Compares every byte, so attribute order, indentation and anything not checked above count
    // too. A change to the fixture's takes or loops, to the tags above or to the template can need
    // a new golden file. Without KV_TEST_SOURCE_DIR the read yields nothing and the comparison
    // fails.
    const QByteArray golden = readBytes(QString::fromLocal8Bit(qgetenv("KV_TEST_SOURCE_DIR")) +
                                        QStringLiteral("/tests/engine/templates/golden/bitwig_multisample.xml"));
    EXPECT_EQ(run.document, golden) << run.document.toStdString();
}

// The XML reader undoes the escaping, so getting the raw strings back shows that they survived the
// round trip, while the entry names must have lost their separators.
TEST(BitwigExport, NamesAreEscapedInTheDocumentAndSanitisedInEntryNames)
{
    TemplateProject p("A/B\\C:D \"q\" <x> & caf\xC3\xA9", {"S<1>&\"/2"});
    BitwigRun run(p, ExportTags{QStringLiteral("a&b<c"), QString::fromUtf8("\xE2\x82\xAC uro"), {QStringLiteral("x\"y")}});
    ASSERT_TRUE(run.ok) << run.error.toStdString();
    for (const QString& entry : run.entries) {
        EXPECT_TRUE(ZipArchive::isSafeEntryName(entry)) << entry.toStdString();
        // isSafeEntryName alone is not enough here: it accepts a subfolder, as "05.
        // Warm|Pad/a.wav" in the last test shows. A slash left over from "A/B" would create one.
        EXPECT_FALSE(entry.contains(QLatin1Char('/')) || entry.contains(QLatin1Char('\\')) || entry.contains(QLatin1Char(':')));
    }
    EXPECT_EQ(xmlElements(run.document, QStringLiteral("multisample"))[0].at(QStringLiteral("name")),
              QString::fromUtf8("A/B\\C:D \"q\" <x> & caf\xC3\xA9"));
    EXPECT_EQ(xmlElements(run.document, QStringLiteral("category"))[0].at(QString()), QStringLiteral("a&b<c"));
    EXPECT_EQ(xmlElements(run.document, QStringLiteral("creator"))[0].at(QString()), QString::fromUtf8("\xE2\x82\xAC uro"))
        << "outside Latin-1";
    EXPECT_EQ(xmlElements(run.document, QStringLiteral("keyword"))[0].at(QString()), QStringLiteral("x\"y"));
    // The sanitised name has to be the same in both places, or the document would point to a file
    // the archive does not hold.
    for (const auto& sample : xmlElements(run.document, QStringLiteral("sample")))
        EXPECT_TRUE(run.entries.contains(sample.at(QStringLiteral("file")))) << sample.at(QStringLiteral("file")).toStdString();
}

TEST(BitwigExport, CancelWhilePackingLeavesNoArchiveAndKeepsAnOlderOne)
{
    TemplateProject p;
    QTemporaryDir out;
    const QString archive = out.path() + QStringLiteral("/Piano.multisample");
    {
        QFile old(archive);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("older archive");
    }
    // Declared outside the block so that the path can still be checked once the exporter is
    // destroyed.
    QString temporary;
    {
        // The text must match the exporter's report exactly. If that wording changes, nothing
        // cancels, run() succeeds and the test fails.
        CancelOnText cancel("Compressing Bitwig multisample file.");
        BitwigExporter exporter(p.get(), archive, templateFolder());
        exporter.setExportSettings(kTemplateWord);
        EXPECT_FALSE(exporter.run());
        EXPECT_TRUE(exporter.wasCancelled());
        // A cancel is told apart from a failure by wasCancelled() with no error text.
        EXPECT_TRUE(exporter.errorText().isEmpty());
        temporary = exporter.temporaryFolder();
        // Shows that the cancel came after rendering had produced files, and that there is a
        // folder whose removal can be checked below.
        EXPECT_TRUE(QFileInfo::exists(temporary + QStringLiteral("/multisample.xml")));
    }
    EXPECT_FALSE(QFileInfo::exists(temporary)) << "the rendering folder goes with the exporter";
    EXPECT_EQ(readBytes(archive), QByteArray("older archive"));
    // Hidden files are listed as well, so a partial archive under a dot name would show up.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Piano.multisample")});
}

TEST(BitwigExport, AFullDiskFailsWithAMessageAndKeepsTheOlderArchive)
{
    // Noise does not compress: the archive outgrows the limit, each file does not.
    TemplateProject p;
    for (int m = 0; m < 2; ++m)
        for (int k : {48, 60, 72}) {
            PcmBuffer take(16, 1, 44100);
            // The multiplier is odd, so no value repeats within the 20000 frames, and the modulo
            // keeps results in -32768..32767. For f = 1, m = 0, k = 48: 7919 + 46896 = 54815, less
            // 32768 is 22047. The layer and key terms shift the sequence, so the six takes differ.
            for (int f = 0; f < 20000; ++f)
                take.frame(take.scaled((f * 7919 + m * 131 + k * 977) % 65536 - 32768), 0);
            p.addTake(k, m, take);
        }
    p.prepare();
    QTemporaryDir out;
    const QString archive = out.path() + QStringLiteral("/Piano.multisample");
    {
        QFile old(archive);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("older archive");
    }
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with EFBIG, which the exporter can report.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = before;
    // RLIMIT_FSIZE applies to each file on its own. A take holds 20000 frames of 2 bytes, 40000
    // bytes, and fits; six of them come to 240000 and do not. Only the soft limit is lowered, so
    // it can be raised again without privileges.
    limited.rlim_cur = 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    BitwigExporter exporter(p.get(), archive, templateFolder());
    exporter.setExportSettings(kTemplateWord);
    // The result is kept and checked later, so that the limit and the signal handler are restored
    // whatever happened.
    const bool ok = exporter.run();
    // The limit goes back before the signal handler, so no write can meet the low limit while
    // SIGXFSZ is deadly again.
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(exporter.wasCancelled());
    EXPECT_TRUE(exporter.errorText().contains(QStringLiteral("could not be written"))) << exporter.errorText().toStdString();
    EXPECT_EQ(readBytes(archive), QByteArray("older archive"));
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Piano.multisample")});
}

TEST(TemplateExporter, PlaceholdersAreFilledLocaleFreeAndTextFilesGetCrLf)
{
    QByteArray b("a=###v### b=###v### c=###t### ###n###");
    replaceTemplateFloat(b, QStringLiteral("v"), -1.0f);
    // The inserted text is itself a placeholder, so the order of calls matters: the
    // replaceTemplateInt call that follows fills both it and the one already in the template.
    replaceTemplateText(b, QStringLiteral("t"), QStringLiteral("###n###"));
    replaceTemplateInt(b, QStringLiteral("n"), -5);
    EXPECT_EQ(b, QByteArray("a=-1.00000000 b=-1.00000000 c=-5 -5")) << "an inserted placeholder is filled by a later call";
    QByteArray f("###f###");
    // 16777217 is 2^24 + 1, which a float cannot hold; it rounds to 16777216 before the function
    // sees it. The digits must come out in full, without an exponent.
    replaceTemplateFloat(f, QStringLiteral("f"), 16777217.0f);
    EXPECT_EQ(f, QByteArray("16777216.00000000"));
    QByteArray z("###f###");
    replaceTemplateFloat(z, QStringLiteral("f"), 0.5f);
    EXPECT_EQ(z, QByteArray("0.50000000"));

    const DecodedExportSettings d = KVdecodeExportSettings(0x04000000);
    EXPECT_TRUE(d.loopAll);
    EXPECT_TRUE(d.resampling);
    EXPECT_FALSE(d.levels);
    const DecodedExportSettings e = KVdecodeExportSettings(0x00100810);
    EXPECT_EQ(e.rateIndex, 4);
    EXPECT_EQ(e.depthIndex, 3);
    EXPECT_EQ(e.channelIndex, 4);

    QTemporaryDir dir;
    QFile crlf(dir.path() + QStringLiteral("/t.txt"));
    ASSERT_TRUE(crlf.open(QIODevice::WriteOnly));
    // The lone CR inside "line\r2" is dropped, not turned into a line break, so readFile returns
    // text with LF as its only line end.
    crlf.write("line 1\r\nline\r2\r\n");
    crlf.close();
    EXPECT_EQ(TemplateExporter::readFile(crlf.fileName()), QByteArray("line 1\nline2\n"));
    EXPECT_TRUE(TemplateExporter::readFile(dir.path() + QStringLiteral("/missing")).isEmpty());

    // Only the template lookup is tried, in a folder that holds nothing but t.txt; the null
    // project is never exported.
    BitwigExporter missing(nullptr, dir.path() + QStringLiteral("/x.multisample"), dir.path());
    EXPECT_FALSE(missing.hasTemplates());

    EXPECT_EQ(KVsafeNamePart(QStringLiteral("a/b\\c:d\te")), QStringLiteral("a_b_c_d_e"));
    EXPECT_FALSE(KVisUsableName(QStringLiteral("..")));
    EXPECT_FALSE(KVisUsableName(QString()));
    // Climbing out of the target folder and absolute paths are refused, while a relative subfolder
    // with spaces, dots or a bar in its name is accepted.
    EXPECT_FALSE(ZipArchive::isSafeEntryName(QStringLiteral("../x")));
    EXPECT_FALSE(ZipArchive::isSafeEntryName(QStringLiteral("/x")));
    EXPECT_TRUE(ZipArchive::isSafeEntryName(QStringLiteral("05. Warm|Pad/a.wav")));
}
