// The Sequential Prophet X exporter: the archive in its folder tree, the
// program document, pitch, loops, the three checks before an export.
#include "ProphetXExporter.h"
#include "template_fixture.h"

#include <QTemporaryDir>

namespace {

// One `sample` line of the program document. The fields stay text, so a test can check the exact
// spelling of a number, such as two decimals in a pitch, or convert it where the value alone
// matters.
struct SampleLine {
    QString file;
    QStringList fields; // keyLow keyHigh velocityLow velocityHigh pitch loopStart loopStop
};

// Returns the sample lines in document order, which the caller relies on when it derives layer and
// key from the index.
std::vector<SampleLine> sampleLines(const QByteArray& document)
{
    std::vector<SampleLine> lines;
    for (const QByteArray& raw : document.split('\n')) {
        // Splitting at '\n' leaves the '\r' of each line ending in place. Without trimming, the
        // last field would keep it and not compare equal to "-1".
        const QString line = QString::fromLatin1(raw).trimmed();
        if (!line.startsWith(QLatin1String("sample \"")))
            continue;
        const int close = line.lastIndexOf(QLatin1Char('"'));
        // The prefix `sample "` is 8 characters long, so in `sample "a.wav" 0` the closing quote
        // is at 13 and the name is the 5 characters from 8. Skipping empty parts drops the one
        // before the space after the quote, which keeps keyLow at index 0.
        lines.push_back({line.mid(8, close - 8), line.mid(close + 1).split(QLatin1Char(' '), Qt::SkipEmptyParts)});
    }
    return lines;
}

} // namespace

TEST(ProphetXExport, TheArchiveHoldsOneFolderWithTheProgramAndEveryLayersKeySamples)
{
    TemplateProject p;
    QTemporaryDir out;
    ProphetXExporter exporter(p.get(), out.path() + QStringLiteral("/05. Warm_Pad.zip"), templateFolder());
    // The second argument becomes the outer folder: the archive is expected in px/u05/03 Brass
    // below the folder of the path given to the constructor.
    exporter.setTargetFolders(QStringLiteral("03 Brass"), QStringLiteral("u05"));
    exporter.setExportSettings(kTemplateWord | KV_EXPORT_ONLY_LOOPS);
    ASSERT_TRUE(exporter.hasTemplates());
    EXPECT_TRUE(exporter.hasConsistentLayers());
    EXPECT_FALSE(exporter.hasVelocityOverlapOrGap());
    // Has to be asked before run(): the same call returns true once the archive is in the target
    // folder.
    EXPECT_FALSE(exporter.programNumberExists());
    ASSERT_TRUE(exporter.run()) << exporter.errorText().toStdString();

    const QString archive = out.path() + QStringLiteral("/px/u05/03 Brass/05. Warm_Pad.zip");
    ASSERT_TRUE(QFileInfo::exists(archive));
    const QStringList entries = checkArchive(archive, out.path() + QStringLiteral("/x"));
    // One program document plus 2 layers of 3 keys each.
    ASSERT_EQ(entries.size(), 7);
    QStringList sorted = entries;
    std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    EXPECT_EQ(entries, sorted);
    // The underscore of the archive name becomes '|' in the names inside, while the zip file
    // itself keeps it. The document sorts first because '0' comes before the 'N' of the sample
    // names.
    EXPECT_EQ(entries[0], QStringLiteral("05. Warm|Pad/05. Warm|Pad.grp"));
    for (const QString& e : entries)
        EXPECT_TRUE(e.startsWith(QLatin1String("05. Warm|Pad/"))) << e.toStdString();

    const QByteArray document = readBytes(out.path() + QStringLiteral("/x/05. Warm|Pad/05. Warm|Pad.grp"));
    // Each "\r\n" contains one '\n', so equal counts mean that no line ends in a bare '\n'.
    EXPECT_EQ(document.count('\n'), document.count("\r\n"));
    const auto lines = sampleLines(document);
    ASSERT_EQ(lines.size(), 6u);
    const int roots[] = {48, 60, 72};
    for (int i = 0; i < 6; ++i) {
        // Layers are the outer order and keys the inner one: i = 4 gives layer 1 and key 60, hence
        // the file Noname-01-060.wav.
        const int m = i / 3, k = roots[i % 3];
        SCOPED_TRACE(testing::Message() << "layer " << m << " key " << k);
        EXPECT_EQ(lines[i].file, QStringLiteral("Noname-%1-%2.wav").arg(m, 2, 10, QLatin1Char('0')).arg(k, 3, 10, QLatin1Char('0')));
        EXPECT_TRUE(entries.contains(QStringLiteral("05. Warm|Pad/") + lines[i].file));
        ASSERT_EQ(lines[i].fields.size(), 7);
        EXPECT_EQ(lines[i].fields[0].toInt(), p.key(k, m)->lowKey);
        EXPECT_EQ(lines[i].fields[1].toInt(), p.key(k, m)->highKey);
        EXPECT_EQ(lines[i].fields[2].toInt(), m == 0 ? 0 : 64);
        EXPECT_EQ(lines[i].fields[3].toInt(), m == 0 ? 63 : 127);
        EXPECT_EQ(lines[i].fields[4], ProphetXExporter::pitchHertz(k));
        // Key 48 is expected without a loop even though the loop flag is set; the other two keys
        // keep their loop points.
        if (k == 48) {
            EXPECT_EQ(lines[i].fields[5], QStringLiteral("-1"));
        } else {
            EXPECT_EQ(lines[i].fields[5].toInt(), k == 60 ? 100 : 50) << "loops kept with loop all";
            EXPECT_GT(lines[i].fields[6].toInt(), lines[i].fields[5].toInt());
        }
    }
    // The comparison is byte for byte, so a deliberate change to spacing, line endings or number
    // format needs the golden file updated too. Its path depends on KV_TEST_SOURCE_DIR being set.
    const QByteArray golden = readBytes(QString::fromLocal8Bit(qgetenv("KV_TEST_SOURCE_DIR")) +
                                        QStringLiteral("/tests/engine/templates/golden/prophetx_program.grp"));
    EXPECT_EQ(document, golden) << document.toStdString();

    // Program 05 now exists in that folder; program 5 would not clash with it.
    EXPECT_TRUE(exporter.programNumberExists());
    ProphetXExporter other(p.get(), out.path() + QStringLiteral("/5. Other_Name.zip"), templateFolder());
    other.setTargetFolders(QStringLiteral("03 Brass"), QStringLiteral("u05"));
    EXPECT_FALSE(other.programNumberExists());
}

TEST(ProphetXExport, WithoutLoopAllEveryLoopIsMinusOne)
{
    TemplateProject p;
    QTemporaryDir out;
    // No target folders are set here, so the archive lands at exactly the path given.
    ProphetXExporter exporter(p.get(), out.path() + QStringLiteral("/02. A_B.zip"), templateFolder());
    exporter.setExportSettings(kTemplateWord);
    ASSERT_TRUE(exporter.run()) << exporter.errorText().toStdString();
    const QString archive = out.path() + QStringLiteral("/02. A_B.zip");
    // Called for its unpacking: the loop below reads the document from the x folder.
    checkArchive(archive, out.path() + QStringLiteral("/x"));
    for (const SampleLine& line : sampleLines(readBytes(out.path() + QStringLiteral("/x/02. A|B/02. A|B.grp")))) {
        // value() yields an empty string for a missing field, so a line that is too short fails
        // the comparison instead of indexing out of range.
        EXPECT_EQ(line.fields.value(5), QStringLiteral("-1"));
        EXPECT_EQ(line.fields.value(6), QStringLiteral("-1"));
    }
}

TEST(ProphetXExport, PitchAndTheLayerChecks)
{
    EXPECT_EQ(ProphetXExporter::pitchHertz(69), QStringLiteral("440.00"));
    // Nine semitones below key 69: 440 * 2^(-9/12) = 261.63. Key 21 is four octaves below, 440 /
    // 16, and shows that the trailing zero is kept.
    EXPECT_EQ(ProphetXExporter::pitchHertz(60), QStringLiteral("261.63"));
    EXPECT_EQ(ProphetXExporter::pitchHertz(21), QStringLiteral("27.50"));
    EXPECT_EQ(ProphetXExporter::pitchHertz(0), QStringLiteral("8.18"));

    struct Case {
        int lo0, hi0, lo1, hi1;
        bool bad;
    } cases[] = {{0, 63, 64, 127, false}, {0, 60, 64, 127, true}, {0, 70, 64, 127, true}};
    for (const Case& c : cases) {
        // A new project for each case, so that no range carries over from the previous one.
        TemplateProject p;
        p.multisample(0)->mappingsettings.range_start = c.lo0;
        p.multisample(0)->mappingsettings.range_end = c.hi0;
        p.multisample(1)->mappingsettings.range_start = c.lo1;
        p.multisample(1)->mappingsettings.range_end = c.hi1;
        ProphetXExporter exporter(p.get(), QStringLiteral("/nowhere/02. A_B.zip"), templateFolder());
        EXPECT_EQ(exporter.hasVelocityOverlapOrGap(), c.bad) << c.lo0 << "-" << c.hi0 << " " << c.lo1 << "-" << c.hi1;
    }
    TemplateProject single("Piano", {"Only"});
    // Velocities 0 to 9 are uncovered, yet a single layer is not reported, as it has no neighbour
    // to overlap or leave a gap with.
    single.multisample(0)->mappingsettings.range_start = 10;
    ProphetXExporter one(single.get(), QStringLiteral("/nowhere/02. A_B.zip"), templateFolder());
    EXPECT_FALSE(one.hasVelocityOverlapOrGap());
    EXPECT_TRUE(one.hasConsistentLayers());

    TemplateProject missing;
    // Deselecting the key in one layer is enough to make the layers differ.
    missing.key(72, 1)->selected = 0;
    ProphetXExporter gap(missing.get(), QStringLiteral("/nowhere/02. A_B.zip"), templateFolder());
    EXPECT_FALSE(gap.hasConsistentLayers()) << "key 72 recorded in layer 0 only";
}

TEST(ProphetXExport, CancelWhilePackingLeavesNoArchive)
{
    TemplateProject p;
    QTemporaryDir out;
    // Has to exist before run() and match the progress text of the packing step, so that the
    // cancel arrives while the archive is being made.
    CancelOnText cancel("Compressing Prophet-X zip file.");
    ProphetXExporter exporter(p.get(), out.path() + QStringLiteral("/05. Warm_Pad.zip"), templateFolder());
    exporter.setTargetFolders(QStringLiteral("03 Brass"), QStringLiteral("u05"));
    exporter.setExportSettings(kTemplateWord);
    EXPECT_FALSE(exporter.run());
    EXPECT_TRUE(exporter.wasCancelled());
    // An empty error text together with wasCancelled() tells a cancel apart from a failure, since
    // run() returns false here too.
    EXPECT_TRUE(exporter.errorText().isEmpty());
    // Hidden files are listed as well, so a leftover under a dot name would also fail. A folder
    // that was not created gives an empty list and passes.
    EXPECT_TRUE(QDir(out.path() + QStringLiteral("/px/u05/03 Brass")).entryList(QDir::Files | QDir::Hidden).isEmpty());
}
