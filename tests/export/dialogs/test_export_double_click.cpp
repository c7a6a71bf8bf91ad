// A double click on an export entry starts one export. The two clicks arrive
// as two queued triggers of the entry, so the second comes while the first
// one's settings dialog is open (or its job runs). Every dialog an entry
// opens is answered: the settings, naming and volca dialogs by the driver,
// the file-name and tagging dialogs by the template hooks, the choosers and
// message boxes by the prompt double. The second trigger gets a chooser
// answer of its own, so an export it started would run to the end.
#include "export_command_fixture.h"

#include <QFileInfo>

#include <cctype>
#include <map>
#include <ostream>
#include <string>

namespace {

// What each entry's chooser is answered with: a file in the export folder,
// the folder itself ("/"), or nothing (the entry asks no chooser).
struct EntryTarget {
    const char* text;
    const char* choose;
};

void PrintTo(const EntryTarget& t, std::ostream* os)
{
    *os << t.text;
}

const EntryTarget kTargets[] = {
    {"Yamaha Montage (*.X7U)", "Piano.X7U"},
    {"Yamaha Montage (*.X7L)", "Piano.X7L"},
    {"WAV-Files", nullptr},
    {"WAV-Files (Loop only)", nullptr},
    {"AIFF-Files", nullptr},
    {"AIFF-Files (Loop only)", nullptr},
    {"Camel Audio Alchemy (*.sfz)", "Piano.sfz"},
    {"Bitwig Studio (*.multisample)", "Piano.multisample"},
    {"Cakewalk Dimension (*.sfz)", "Piano.sfz"},
    {"SoundFont2 (*.sf2)", "Piano.sf2"},
    {"Steinberg HALion (*.xml)", "Piano.xml"},
    {"Apple Logic Pro EXS 24 (*.sf2)", "Piano.sf2"},
    {"Tascam Gigastudio (*.wav)", nullptr},
    {"Propellerhead Software Reason NN-XT (*.sxt)", "Piano.sxt"},
    {"Emu Emulator X (*.wav)", nullptr},
    {"Yellow Tools Independence (*.SF2)", "Piano.SF2"},
    {"MOTU Machfive (*.wav)", nullptr},
    {"NI Kontakt (*.sxt)", "Piano.sxt"},
    {"Waldorf Blofeld (*.xml)", "Piano.xml"},
    {"Korg Kronos (*.KMP)", "Piano.KMP"},
    {"rgc:audio (*.sfz)", "Piano.sfz"},
    {"Maz Studio Tools VSampler (*.sf2)", "Piano.sf2"},
    {"Volca Sample", nullptr},
    {"Korg Microsampler (*.msmpl_bank)", "Piano.msmpl_bank"},
    {"Synthstrom Deluge (*.xml)", "/"},
    {"Sequential Prophet-X (*.zip)", "/"},
    {"Waldorf Quantum and Iridium (*.map)", "/"},
};

// Counts the jobs the model starts.
struct JobCounter : KestrelvaneModelListener {
    int started = 0;
    void onJobRunningChanged(bool running) override { started += running ? 1 : 0; }
};


class ExportDoubleClick : public ExportCommandTest, public ::testing::WithParamInterface<EntryTarget> {
public:
    // Well below the program's limit: an unanswered dialog fails here, naming
    // the entry, instead of ending the program.
    static constexpr int kLimitMs = 60000;

    void SetUp() override
    {
        ExportCommandTest::SetUp();
        model.addListener(&jobs);
    }
    void TearDown() override
    {
        model.removeListener(&jobs);
        ExportCommandTest::TearDown();
    }

    void answerChooser()
    {
        const char* choose = GetParam().choose;
        if (choose)
            prompts.choose(QString::fromStdString(out) + (std::string(choose) == "/" ? "" : "/" + QString(choose)));
    }
    // Triggers the entry `clicks` times in a row through the event queue, as
    // the menu does, and waits until every trigger has run and the last job
    // has ended.
    void click(int clicks)
    {
        const ExportEntry entry = kvExportEntryOf(GetParam().text);
        const QString text = GetParam().text;
        int ran = 0;
        for (int i = 0; i < clicks; ++i) {
            answerChooser();
            QMetaObject::invokeMethod(
                &window,
                [this, entry, text, &ran] {
                    command->exportSelectedProject(entry, text);
                    ++ran;
                },
                Qt::QueuedConnection);
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return ran == clicks && !model.isJobRunning(); }, kLimitMs))
            << "still open: "
            << (QApplication::activeModalWidget() ? QApplication::activeModalWidget()->windowTitle().toStdString()
                                                  : std::string("no dialog"));
        // Whatever a trigger left queued (a job's end, a dialog's close).
        QTest::qWait(0);
        prompts.chooserAnswers.clear();
    }
    // Each file written, with its size.
    std::map<QString, qint64> written() const
    {
        std::map<QString, qint64> result;
        for (const QString& f : files())
            result[f] = QFileInfo(QString::fromStdString(outFile(f))).size();
        return result;
    }
    void emptyOut()
    {
        QDir(QString::fromStdString(out)).removeRecursively();
        QDir().mkpath(QString::fromStdString(out));
    }

    JobCounter jobs;
};

TEST_P(ExportDoubleClick, StartsTheExportOnce)
{
    // One click: what the entry does once.
    click(1);
    const int jobsOnce = jobs.started;
    const size_t volcaOnce = driver.volca.size();
    const std::map<QString, qint64> once = written();
    ASSERT_EQ(driver.settings.size(), 1u);
    if (GetParam().text != QString("Volca Sample"))
        ASSERT_FALSE(once.empty()) << "the single click wrote nothing";

    // Two: the same dialogs, jobs and messages as one.
    emptyOut();
    driver.settings.clear();
    driver.volca.clear();
    jobs.started = 0;
    const int messagesOnce = prompts.messages.size();
    prompts.messages.clear();
    click(2);
    EXPECT_EQ(driver.settings.size(), 1u) << "settings dialogs";
    EXPECT_EQ(driver.volca.size(), volcaOnce) << "volca dialogs";
    EXPECT_EQ(jobs.started, jobsOnce) << "jobs";
    EXPECT_EQ(prompts.messages.size(), messagesOnce) << prompts.texts().join("\n").toStdString();
    // The same files as one click wrote, none twice under another name.
    EXPECT_EQ(written(), once);
}

INSTANTIATE_TEST_SUITE_P(EveryEntry, ExportDoubleClick, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<EntryTarget>& info) {
                             std::string name;
                             for (const char* c = info.param.text; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             return name;
                         });

// Every entry of the menu is in the table above.
TEST(ExportDoubleClickTable, CoversEveryEntry)
{
    for (const KVexportMenuEntry& e : kvExportMenuEntries) {
        bool found = false;
        for (const EntryTarget& t : kTargets)
            found = found || QString(t.text) == e.text;
        EXPECT_TRUE(found) << e.text;
    }
}

} // namespace
