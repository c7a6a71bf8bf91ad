// Opening, loading and saving projects from the main window's commands.
#include "commands_fixture.h"
#include "CentralWidget.h"
#include "ChangeGainDialog.h"
#include "kv_message_shot.h"

#include "kv_file_dialog_user.h"
#include "kv_dsp.h"
#include "kv_export.h"
#include "kv_keysample.h"
#include "kv_keytools.h"
#include "kv_marker_ids.h"
#include "kv_prefs.h"
#include "kv_screenshot.h"
#include "kv_projectfile.h"

#include "DockWidget.h"
#include "ListPanels.h"
#include "InfoSettingsWidget.h"
#include "KeyItem.h"
#include "KeyboardView.h"
#include "KeyboardWidget.h"
#include "MultisampleWidget.h"
#include "ProgressDialog.h"
#include "ProjectsWidget.h"
#include "kv_take_landing.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <utility>

namespace {

class ProjectCommands : public CommandsTest {
protected:
    QAction* action(const char* name) { return w()->findChild<QAction*>(name); }
    // Chooses these files in the open dialog and runs Open Project.
    void open(const QStringList& files)
    {
        prompts.choose(files);
        action("action_openProject")->trigger();
    }
    KVprj* loaded(const char* name)
    {
        const int i = model()->findProject(name);
        return i < 0 ? nullptr : model()->projectForEdit(i);
    }
    // A project of the model, current, with one layer and key samples on
    // keys 60 and 62 in `dataPath`.
    KVprj* addProject(const char* name, const QString& dataPath)
    {
        EXPECT_FALSE(model()->addProject().failed);
        KVprj* p = model()->currentProjectForEdit();
        KVutil_copyText(p->name, name);
        KVutil_toRecordText(KVutil_toBackslashPath(dataPath), p->datapath, sizeof p->datapath);
        EXPECT_FALSE(model()->addMultisample(true).failed);
        KVutil_copyText(model()->currentMultisampleForEdit()->name, "Layer 1");
        writeKeySamples(dataPath, *p, {60, 62});
        return p;
    }
    // "Piano" with "Layer 1" saved in `files`, then "Layer 2" added (attack
    // velocity 64), `before` run, and a take imported onto its key 50, as it
    // came out of the import.
    void importIntoANewLayer(const QString& files, KVmsl_key* imported,
                             const std::function<void(KVprj*)>& before = nullptr)
    {
        KVprj* project = addProject("Piano", files);
        ASSERT_TRUE(w()->saveProjectAs(project, "Piano", files));
        ASSERT_FALSE(model()->addMultisample(true).failed);
        ASSERT_FALSE(model()->renameMultisample("Layer 2").failed);
        model()->setShortParameter(KVparam::msl_MIDIoutAttackVelocity, 64);
        if (before) {
            ASSERT_NO_FATAL_FAILURE(before(project));
        }
        const std::string source = data.localPath("Soft Flute c3.wav");
        ASSERT_TRUE(kvWriteFile(source, kvExampleKeyWav(5000)));
        model()->notifyFilesDropped(50, {source});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model()->isJobRunning(); }, 300000));
        *imported = project->multisamples[1].keys[50];
        ASSERT_STREQ(imported->name, "Soft Flute c3");
    }
    QStringList filesIn(const QString& folder) const
    {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
};

}  // namespace

TEST_F(ProjectCommands, OpensProjectFilesOfEveryVersion)
{
    const QString files = folder("Files");
    QStringList chosen;
    const uint32_t versions[] = {1499, 1929, 2249, 2899, 2939, 2980};
    for (uint32_t v : versions) {
        const std::string name = "V" + std::to_string(v);
        KVprojectRecord p = makeProject(name.c_str(), KVutil_toBackslashPath(files), {60, 64}, 2);
        chosen << writeProjectFile(files, *p, v);
        writeKeySamples(files, *p, {60});
    }
    log();
    open(chosen);

    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join('\n').toStdString();
    ASSERT_EQ(prompts.choosers.size(), 1);
    EXPECT_EQ(prompts.choosers[0].kind, Prompt::ChooserKind::OpenFiles);
    EXPECT_EQ(prompts.choosers[0].caption, "");
    EXPECT_EQ(prompts.choosers[0].folder, KVutil_toSlashPath(text(g_dataFolder)));
    EXPECT_EQ(prompts.choosers[0].filter, "Kestrelvane Project Files (*.KVprj)");
    ASSERT_EQ(model()->projectCount(), 6);
    for (uint32_t v : versions) {
        SCOPED_TRACE(v);
        KVprj* p = loaded(("V" + std::to_string(v)).c_str());
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->multisampleCount, 2);
        EXPECT_STREQ(p->multisamples[1].name, "Layer 2");
        EXPECT_EQ(p->multisamples[0].keys[60].Loop_Out, 1500);
        EXPECT_EQ(text(p->folder), KVutil_toBackslashPath(files + '/'));
        EXPECT_EQ(text(p->datapath), KVutil_toBackslashPath(files));
    }
    // The last one read is shown, its key samples found.
    EXPECT_STREQ(model()->currentProject()->name, "V2980");
    EXPECT_EQ(model()->currentProject()->multisamples[1].keys[60].hasSample, 1);
    EXPECT_EQ(model()->currentProject()->multisamples[1].keys[64].hasSample, 0);
    EXPECT_TRUE(logged("onCurrentProjectChanged(5)"));
    EXPECT_TRUE(logged("onCurrentMultisampleChanged(0)"));
    EXPECT_EQ(MainWindowTester::lastOpenFolder(*w()), files);
    kvSaveScreenshot(w(), "opened_projects");

    // The next dialog starts where this one ended.
    open({});
    EXPECT_EQ(prompts.choosers.last().folder, files);
}

// An opened project shows no key, so no take is read until one is clicked; a
// click reads the clicked key's take once, and every showing of another key
// reads that one once.
TEST_F(ProjectCommands, ATakeIsReadOnlyWhenItsKeyIsShown)
{
    const QString files = folder("Files");
    KVprojectRecord p = makeProject("Shown", KVutil_toBackslashPath(files), {60, 62});
    const QString file = writeProjectFile(files, *p);
    writeKeySamples(files, *p, {60, 62});
    const uint64_t before = model()->takeReads();
    open({file});
    ASSERT_STREQ(model()->currentProject()->name, "Shown");

    EXPECT_EQ(model()->takeReads(), before) << "read while nothing shows it";
    EXPECT_EQ(model()->currentSample()->data, nullptr);
    EXPECT_FALSE(MainWindowTester::centralWidget(*w())->isVisible());
    EXPECT_EQ(model()->currentProject()->currentKey, 60);

    auto* list = MainWindowTester::samplesWidget(*w())->findChild<QTreeWidget*>("treeWidget_sampleList");
    ASSERT_NE(list, nullptr);
    const auto clickKey = [&](int key) {
        const QList<QTreeWidgetItem*> rows = list->findItems(QString::number(key), Qt::MatchExactly, 1);
        ASSERT_EQ(rows.size(), 1);
        const QRect rect = list->visualItemRect(rows.first());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(4, rect.center().y()));
    };
    struct Step {
        int key;
        uint64_t reads;
    };
    // The remembered key first, twice, then another key and back.
    const Step steps[] = {{60, 1}, {60, 1}, {62, 2}, {60, 3}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.key);
        clickKey(step.key);
        EXPECT_EQ(model()->takeReads() - before, step.reads);
        EXPECT_TRUE(MainWindowTester::centralWidget(*w())->isVisible());
        ASSERT_TRUE(kvTakeShown(*model(), step.key));
        EXPECT_EQ(model()->currentSample()->key, static_cast<uint32_t>(step.key));
    }
    // Back at the multisample's level nothing is read; the editor's level
    // again shows the key it left without reading it once more.
    model()->setSelectionLevel(1);
    model()->setSelectionLevel(2);
    EXPECT_EQ(model()->takeReads() - before, 3u);
    EXPECT_EQ(model()->currentSample()->key, 60u);
}

TEST_F(ProjectCommands, RelocatesKeySamplesThatAreNotWhereTheFileSays)
{
    const QString files = folder("Files");
    const QString stored = folder("Stored");
    const QString chosen = folder("Chosen");
    const QString gone = KVutil_toBackslashPath(QString::fromStdString(data.path()) + "/Gone");
    enum Samples { InStoredPath, InLoadFolder, InChosenFolder, Nowhere };
    struct Row {
        const char* name;
        Samples samples;
        bool selectedKeys;
        QMessageBox::StandardButton answer; // NoButton: no question expected
        bool folderChosen;
        QString expectedPath;
    } rows[] = {
        {"InPlace", InStoredPath, true, QMessageBox::NoButton, false, KVutil_toBackslashPath(stored)},
        {"InLoadFolder", InLoadFolder, true, QMessageBox::NoButton, false, KVutil_toBackslashPath(files + '/')},
        {"ChosenFolder", InChosenFolder, true, QMessageBox::Yes, true, KVutil_toBackslashPath(chosen)},
        {"AnsweredNo", Nowhere, true, QMessageBox::No, false, gone},
        {"FolderCancelled", Nowhere, true, QMessageBox::Yes, false, gone},
        {"NoSelectedKey", Nowhere, false, QMessageBox::NoButton, false, gone},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KVprojectRecord p =
            makeProject(row.name, row.samples == InStoredPath ? KVutil_toBackslashPath(stored) : gone, {60});
        if (!row.selectedKeys)
            p->multisamples[0].keys[60].selected = 0;
        const QString file = writeProjectFile(files, *p);
        if (row.samples != Nowhere)
            writeKeySamples(row.samples == InStoredPath ? stored : row.samples == InLoadFolder ? files : chosen, *p,
                            {60});
        prompts.messages.clear();
        prompts.choosers.clear();
        if (row.answer != QMessageBox::NoButton)
            prompts.answer(row.answer);
        prompts.choose(QStringList{file});
        if (row.folderChosen)
            prompts.choose(chosen);
        action("action_openProject")->trigger();

        KVprj* project = loaded(row.name);
        ASSERT_NE(project, nullptr);
        EXPECT_EQ(text(project->datapath), row.expectedPath);
        EXPECT_EQ(project->multisamples[0].keys[60].hasSample, row.samples == Nowhere ? 0 : 1);
        if (row.answer == QMessageBox::NoButton) {
            EXPECT_TRUE(prompts.messages.isEmpty());
            EXPECT_EQ(prompts.choosers.size(), 1);
            continue;
        }
        ASSERT_EQ(prompts.messages.size(), 1);
        EXPECT_EQ(prompts.messages[0].kind, Prompt::Kind::Question);
        EXPECT_EQ(prompts.messages[0].title, "Relocation Option");
        EXPECT_EQ(prompts.messages[0].text,
                  QString("No key could be found for project \"%1\". Do you want to relocate your keys?")
                      .arg(row.name));
        EXPECT_EQ(prompts.messages[0].buttons, QMessageBox::Yes | QMessageBox::No);
        const bool folderAsked = row.answer == QMessageBox::Yes;
        ASSERT_EQ(prompts.choosers.size(), folderAsked ? 2 : 1);
        if (folderAsked) {
            EXPECT_EQ(prompts.choosers[1].kind, Prompt::ChooserKind::ExistingFolder);
            EXPECT_EQ(prompts.choosers[1].caption, "Open Directory");
            EXPECT_EQ(prompts.choosers[1].folder, "");
        }
    }
}

TEST_F(ProjectCommands, ANameInUseRefusesTheWholeSelection)
{
    const QString files = folder("Files");
    KVprojectRecord alpha = makeProject("Alpha", KVutil_toBackslashPath(files), {60});
    open({writeProjectFile(files, *alpha)});
    ASSERT_EQ(model()->projectCount(), 1);
    const QString before = MainWindowTester::lastOpenFolder(*w());
    const QString other = folder("Other");
    KVprojectRecord b = makeProject("Beta", KVutil_toBackslashPath(other), {60});
    KVprojectRecord c = makeProject("Gamma", KVutil_toBackslashPath(other), {60});
    KVprojectRecord a = makeProject("Alpha", KVutil_toBackslashPath(other), {60});

    // Exact comparison: the third file stops everything, before anything is read.
    prompts.messages.clear();
    open({writeProjectFile(other, *b), writeProjectFile(other, *c), writeProjectFile(other, *a)});
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].kind, Prompt::Kind::Critical);
    EXPECT_EQ(prompts.messages[0].title, "Error");
    EXPECT_EQ(prompts.messages[0].text, "Cannot open this project. There is already a project with that name.");
    EXPECT_EQ(model()->projectCount(), 1);
    EXPECT_EQ(MainWindowTester::lastOpenFolder(*w()), before);

    // Another letter case passes that check; the reader refuses it ignoring case.
    KVprojectRecord lower = makeProject("alpha", KVutil_toBackslashPath(other), {60});
    prompts.messages.clear();
    open({writeProjectFile(other, *lower)});
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].title, "Error");
    EXPECT_EQ(prompts.messages[0].text,
              "The name \"alpha\" is already in use.\n\nLoading will be canceled at this point.");
    EXPECT_EQ(model()->projectCount(), 1);

    // A file name the name field cannot hold whole is refused, not cut.
    const QString longName = QString(48, 'n');
    EXPECT_TRUE(kvWriteFile((other + '/' + longName + ".KVprj").toStdString(), QByteArray("x")));
    prompts.messages.clear();
    open({other + '/' + longName + ".KVprj"});
    EXPECT_EQ(prompts.texts(), QStringList{"Filename/Projectname is too long!"});
    EXPECT_EQ(model()->projectCount(), 1);

    // A file that is no project: the reader's message, nothing added.
    EXPECT_TRUE(kvWriteFile((other + "/Broken.KVprj").toStdString(), QByteArray("not a project")));
    prompts.messages.clear();
    open({other + "/Broken.KVprj"});
    ASSERT_EQ(prompts.messages.size(), 1);
    // The file by one path (no doubled separator) and what is wrong with it.
    EXPECT_EQ(prompts.messages[0].text,
              "Cannot read the project file " + other + "/Broken.KVprj: it is not a Kestrelvane project file.");
    EXPECT_EQ(model()->projectCount(), 1);
}

TEST_F(ProjectCommands, StartupProjectsLoadWhenTheSettingSaysSo)
{
    const QString startup = QString::fromStdString(data.path()) + "/Data/StartupProjects";
    // The setting on, but no folder: nothing happens.
    g_prefs.loadPrjAtStartup = 1;
    KVprefs_save();
    ASSERT_NE(window(), nullptr);
    EXPECT_EQ(model()->projectCount(), 0);
    EXPECT_TRUE(prompts.messages.isEmpty());

    QDir().mkpath(startup);
    KVprojectRecord one = makeProject("Organ", KVutil_toBackslashPath(startup), {60});
    KVprojectRecord two = makeProject("Bass", KVutil_toBackslashPath(startup), {60});
    writeProjectFile(startup, *one);
    writeProjectFile(startup, *two);
    writeKeySamples(startup, *two, {60});
    EXPECT_TRUE(kvWriteFile((startup + "/notes.txt").toStdString(), QByteArray("x")));
    destroyWindow();
    KVprj_reset();
    window();
    ASSERT_EQ(model()->projectCount(), 2);
    EXPECT_NE(model()->findProject("Organ"), -1);
    EXPECT_NE(model()->findProject("Bass"), -1);
    // The last one read is current.
    EXPECT_EQ(model()->currentProjectIndex(), 1);
    EXPECT_EQ(model()->currentProject()->multisamples[0].keys[60].hasSample,
              std::string(model()->currentProject()->name) == "Bass" ? 1 : 0);

    // The setting off: nothing, even with the folder there.
    g_prefs.loadPrjAtStartup = 0;
    KVprefs_save();
    destroyWindow();
    KVprj_reset();
    window();
    EXPECT_EQ(model()->projectCount(), 0);
}

TEST_F(ProjectCommands, SaveWritesInPlaceOrAsksWhereFirst)
{
    const QString samples = folder("Samples");
    KVprj* project = addProject("Fresh", samples);
    // Never saved: the save dialog, in the data path, the name filled in.
    const QString target = folder("Target");
    prompts.choose(target + "/Fresh.KVprj");
    action("action_saveSelectedProject")->trigger();
    ASSERT_EQ(prompts.choosers.size(), 1);
    EXPECT_EQ(prompts.choosers[0].kind, Prompt::ChooserKind::SaveFile);
    EXPECT_EQ(prompts.choosers[0].folder, samples + "/Fresh");
    EXPECT_EQ(prompts.choosers[0].filter, "Kestrelvane Project Files (*.KVprj)");
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join('\n').toStdString();
    EXPECT_EQ(text(project->folder), KVutil_toBackslashPath(target));
    const std::string file = (target + "/Fresh.KVprj").toStdString();
    EXPECT_EQ(kvReadFile(file), QByteArray(reinterpret_cast<const char*>(KVprj_serialize(project).data()),
                                           static_cast<int>(KVprj_serialize(project).size())));

    // From then on in place, without a dialog.
    project->multisamples[0].MIDIoutChannel = 7;
    project->modified = 1;
    action("action_saveSelectedProject")->trigger();
    EXPECT_EQ(prompts.choosers.size(), 1);
    EXPECT_EQ(project->modified, 0);
    const std::vector<uint8_t> bytes = KVprj_serialize(project);
    EXPECT_EQ(kvReadFile(file), QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size())));

    // A data path that is gone: the dialog starts in the data folder.
    KVutil_copyText(project->datapath, "\\nowhere\\at\\all");
    project->folder[0] = '\0';
    action("action_saveSelectedProject")->trigger();
    EXPECT_EQ(prompts.choosers.last().folder, KVutil_toSlashPath(text(g_dataFolder)) + "/Fresh");
}

TEST_F(ProjectCommands, SaveAsProposesTheWholeNameMadeUsableAsAFileName)
{
    // "/", "\\" and ":" become "_"; the rest of the name stays whole, also
    // beyond ASCII.
    const QString samples = folder("Samples");
    const struct {
        const char* name;
        const char* proposed;
    } rows[] = {{"Flügel/Ω:日", "Flügel_Ω_日"}, {"a\\b", "a_b"}, {"Plain", "Plain"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        KVprj* project = addProject(row.name, samples);
        prompts.choosers.clear();
        action("action_saveSelectedProject")->trigger(); // cancelled at the dialog
        ASSERT_EQ(prompts.choosers.size(), 1);
        EXPECT_EQ(prompts.choosers[0].folder, samples + "/" + QString::fromUtf8(row.proposed));
        EXPECT_EQ(text(project->folder), "") << "nothing saved";
        model()->removeProject();
    }
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join('\n').toStdString();
}

TEST_F(ProjectCommands, AFailedWriteKeepsTheOldFileAndSaysSo)
{
    const QString samples = folder("Samples");
    KVprj* project = addProject("Kept", samples);
    prompts.choose(samples + "/Kept.KVprj");
    action("action_saveSelectedProject")->trigger();
    const std::string file = (samples + "/Kept.KVprj").toStdString();
    const QByteArray before = kvReadFile(file);
    ASSERT_FALSE(before.isEmpty());
    const QStringList filesBefore = filesIn(samples);

    project->multisamples[0].MIDIoutChannel = 9;
    ASSERT_TRUE(kvWithFileSizeLimit(1024, [&] { action("action_saveSelectedProject")->trigger(); }));
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].kind, Prompt::Kind::Critical);
    EXPECT_EQ(prompts.messages[0].title, "Error");
    EXPECT_TRUE(prompts.messages[0].text.startsWith("Error saving selected project.\n\n"))
        << prompts.messages[0].text.toStdString();
    EXPECT_EQ(kvReadFile(file), before);
    EXPECT_EQ(filesIn(samples), filesBefore) << "no temporary file is left";

    // Under a new name, the key samples copied first: a copy that fails
    // names its file, and nothing of the new name is left behind.
    prompts.messages.clear();
    const QString other = folder("Other");
    ASSERT_TRUE(kvWithFileSizeLimit(1024, [&] { w()->saveProjectAs(project, "Renamed", other); }));
    ASSERT_EQ(prompts.messages.size(), 2);
    EXPECT_EQ(prompts.messages[0].title, "Save Confirmation");
    EXPECT_EQ(prompts.messages[1].title, "Error");
    EXPECT_TRUE(prompts.messages[1].text.startsWith("Sorry, the project \"Renamed\" could not be saved.\n\n"));
    EXPECT_TRUE(prompts.messages[1].text.contains("Renamed - Layer 1 - 06")) << prompts.messages[1].text.toStdString();
    EXPECT_STREQ(project->name, "Kept");
    EXPECT_EQ(text(project->folder), KVutil_toBackslashPath(samples));
    EXPECT_EQ(kvReadFile(file), before);
    EXPECT_EQ(filesIn(samples), filesBefore);
    EXPECT_TRUE(filesIn(other).isEmpty());

    // The key samples copied, the project file too large: the old file stays.
    prompts.messages.clear();
    ASSERT_TRUE(kvWithFileSizeLimit(static_cast<size_t>(kvExampleKeyWav(2062).size()) + 64,
                                    [&] { w()->saveProjectAs(project, "Renamed", other); }));
    ASSERT_EQ(prompts.messages.size(), 2);
    EXPECT_TRUE(prompts.messages[1].text.startsWith("Sorry, the project \"Renamed\" could not be saved.\n\n"));
    EXPECT_STREQ(project->name, "Kept");
    EXPECT_EQ(text(project->folder), KVutil_toBackslashPath(samples));
    EXPECT_EQ(kvReadFile(file), before);
    EXPECT_TRUE(filesIn(other).isEmpty());
}

TEST_F(ProjectCommands, SaveAsCopiesTheKeySamplesToTheNewName)
{
    const QString samples = folder("Samples");
    KVprj* project = addProject("Piano", samples);
    log();
    const QString target = folder("Target");
    prompts.choose(target + "/Grand.KVprj");
    action("action_saveSelectedProjectAs")->trigger();

    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].title, "Save Confirmation");
    EXPECT_EQ(prompts.messages[0].text, "You have chosen to save the project \"Piano\" as \"Grand\"!");
    EXPECT_STREQ(project->name, "Grand");
    EXPECT_EQ(text(project->folder), KVutil_toBackslashPath(target));
    EXPECT_EQ(text(project->datapath), KVutil_toBackslashPath(samples));
    EXPECT_TRUE(QFileInfo::exists(target + "/Grand.KVprj"));
    for (int key : {60, 62}) {
        SCOPED_TRACE(key);
        const QByteArray original = kvReadFile(keySamplePath(samples, "Piano", "Layer 1", key));
        ASSERT_FALSE(original.isEmpty());
        EXPECT_EQ(kvReadFile(keySamplePath(samples, "Grand", "Layer 1", key)), original);
    }
    EXPECT_EQ(listener.log, std::vector<std::string>{"onProjectRenamed()"});

    // The same name into another folder: no question, nothing copied.
    prompts.messages.clear();
    listener.clear();
    const QString third = folder("Third");
    w()->saveProjectAs(project, "Grand", third);
    EXPECT_TRUE(prompts.messages.isEmpty());
    EXPECT_EQ(text(project->folder), KVutil_toBackslashPath(third));
    EXPECT_EQ(filesIn(third), QStringList{"Grand.KVprj"});
    EXPECT_EQ(listener.log, std::vector<std::string>{"onProjectRenamed()"});

    // "No" to the confirmation: the old name back, nothing written.
    prompts.messages.clear();
    listener.clear();
    prompts.answer(QMessageBox::No);
    w()->saveProjectAs(project, "Upright", third);
    EXPECT_STREQ(project->name, "Grand");
    EXPECT_EQ(filesIn(third), QStringList{"Grand.KVprj"});
    EXPECT_TRUE(listener.log.empty());

    // Cancelling the dialog: nothing at all.
    prompts.messages.clear();
    action("action_saveSelectedProjectAs")->trigger();
    EXPECT_TRUE(prompts.messages.isEmpty());
    EXPECT_STREQ(project->name, "Grand");
}

TEST_F(ProjectCommands, KeySamplesOfTheNewNameAreReplacedOnlyWithConsent)
{
    const QString samples = folder("Samples");
    KVprj* project = addProject("Alpha", samples);
    const std::string existing = keySamplePath(samples, "Beta", "Layer 1", 60);
    const QByteArray theirs = kvExampleKeyWav(500);
    ASSERT_TRUE(kvWriteFile(existing, theirs));
    const QString target = folder("Target");

    log();
    prompts.answer(QMessageBox::Yes);
    prompts.answer(QMessageBox::No);
    w()->saveProjectAs(project, "Beta", target);
    ASSERT_EQ(prompts.titles(), (QStringList{"Save Confirmation", "Overwrite Confirmation"}));
    EXPECT_EQ(prompts.messages[1].text,
              "Some key samples already exist with that name and will be overwritten. Do you want to proceed?");
    // Asked before anything is written: "No" leaves every file and the name.
    EXPECT_STREQ(project->name, "Alpha");
    EXPECT_TRUE(filesIn(target).isEmpty());
    EXPECT_EQ(kvReadFile(existing), theirs);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(keySamplePath(samples, "Beta", "Layer 1", 62))));
    EXPECT_TRUE(listener.log.empty());

    prompts.messages.clear();
    w()->saveProjectAs(project, "Beta", target);
    EXPECT_EQ(prompts.titles(), (QStringList{"Save Confirmation", "Overwrite Confirmation"}));
    EXPECT_STREQ(project->name, "Beta");
    EXPECT_EQ(filesIn(target), QStringList{"Beta.KVprj"});
    EXPECT_EQ(kvReadFile(existing), kvReadFile(keySamplePath(samples, "Alpha", "Layer 1", 60)));
    EXPECT_EQ(listener.log, std::vector<std::string>{"onProjectRenamed()"});
}

TEST_F(ProjectCommands, NameAndFolderLengths)
{
    const QString samples = folder("Samples");
    KVprj* project = addProject("Short", samples);
    const QString target = folder("Target");
    struct Row {
        QString name;
        QString folder;
        QString refusal; // empty: saved
    } rows[] = {
        {QString(47, 'a'), target, ""},
        {QString(48, 'b'), target, "Filename/Projectname is too long!"},
        {QString(49, 'c'), target, "Filename/Projectname is too long!"},
        // The field holds 47 bytes: 24 two-byte letters do not fit.
        {QString(24, QChar(0x00E9)), target, "Filename/Projectname is too long!"},
        {QString(23, QChar(0x00E9)), target, ""},
        {"Deep", "/" + QString(258, 'd'), ""},
        {"Deeper", "/" + QString(259, 'd'), "Filepath is too long!"},
        {"", target, "The name \"\" cannot be used as a file name."},
        {"..", target, "The name \"..\" cannot be used as a file name."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name.toStdString() + " in " + std::to_string(row.folder.size()));
        prompts.messages.clear();
        const QString before = text(project->name);
        w()->saveProjectAs(project, row.name, row.folder);
        if (row.refusal.isEmpty()) {
            // Past the length checks: the confirmation, then the save (which
            // fails only where the folder does not exist).
            ASSERT_FALSE(prompts.messages.isEmpty());
            EXPECT_EQ(prompts.messages[0].title, "Save Confirmation");
            if (row.folder == target) {
                EXPECT_EQ(prompts.messages.size(), 1) << prompts.texts().join('\n').toStdString();
                EXPECT_EQ(text(project->name), row.name);
                EXPECT_TRUE(QFileInfo::exists(target + '/' + row.name + ".KVprj"));
            }
        } else {
            ASSERT_EQ(prompts.messages.size(), 1);
            EXPECT_EQ(prompts.messages[0].kind, Prompt::Kind::Critical);
            EXPECT_EQ(prompts.messages[0].title, "Error");
            EXPECT_EQ(prompts.messages[0].text, row.refusal);
            EXPECT_EQ(text(project->name), before);
        }
        KVutil_copyText(project->name, "Short");
    }
}

TEST_F(ProjectCommands, DuplicateNamesAreRefusedIgnoringCase)
{
    const QString samples = folder("Samples");
    addProject("Other", samples);
    KVprj* project = addProject("Mine", samples);
    const QString target = folder("Target");
    for (const char* name : {"Other", "other", "OTHER"}) {
        SCOPED_TRACE(name);
        prompts.messages.clear();
        w()->saveProjectAs(project, name, target);
        ASSERT_EQ(prompts.messages.size(), 1);
        EXPECT_EQ(prompts.messages[0].kind, Prompt::Kind::Warning);
        EXPECT_EQ(prompts.messages[0].title, "Warning");
        EXPECT_EQ(prompts.messages[0].text,
                  QString("The project name %1 is already in use. Cancelling save operation!").arg(name));
        EXPECT_STREQ(project->name, "Mine");
        EXPECT_TRUE(filesIn(target).isEmpty());
    }
    // A duplicate carries its source's name: saving it under that name is refused too.
    ASSERT_FALSE(model()->duplicateProject("Mine").failed);
    prompts.messages.clear();
    w()->saveProjectAs(model()->currentProject(), "Mine", target);
    EXPECT_EQ(prompts.titles(), QStringList{"Warning"});
    EXPECT_TRUE(filesIn(target).isEmpty());
}

TEST_F(ProjectCommands, SaveAllWritesEveryProjectAndAsksOnceForTheNewOne)
{
    const QString samples = folder("Samples");
    const QString a = folder("A"), c = folder("C");
    KVprj* first = addProject("First", samples);
    KVprj* second = addProject("Second", samples);
    KVprj* third = addProject("Third", samples);
    ASSERT_EQ(KVprj_saveAs(first, KVutil_toBackslashPath(a).toUtf8().constData(), "First", nullptr), 1);
    ASSERT_EQ(KVprj_saveAs(third, KVutil_toBackslashPath(c).toUtf8().constData(), "Third", nullptr), 1);
    ASSERT_TRUE(QFile::remove(a + "/First.KVprj"));
    ASSERT_TRUE(QFile::remove(c + "/Third.KVprj"));

    // The dialog for the never-saved one is cancelled: the others are written.
    action("action_saveAllProjects")->trigger();
    ASSERT_EQ(prompts.choosers.size(), 1);
    EXPECT_EQ(prompts.choosers[0].folder, samples + "/Second");
    EXPECT_TRUE(prompts.messages.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(a + "/First.KVprj"));
    EXPECT_TRUE(QFileInfo::exists(c + "/Third.KVprj"));
    EXPECT_EQ(second->folder[0], '\0');

    prompts.choose(samples + "/Second.KVprj");
    action("action_saveAllProjects")->trigger();
    EXPECT_EQ(prompts.choosers.size(), 2);
    EXPECT_EQ(text(second->folder), KVutil_toBackslashPath(samples));
    EXPECT_TRUE(QFileInfo::exists(samples + "/Second.KVprj"));

    // Without any project, Save says so.
    while (model()->projectCount() > 0)
        model()->removeProject();
    prompts.messages.clear();
    w()->saveSelectedProject();
    EXPECT_EQ(prompts.texts(), QStringList{"Error saving selected project."});
}

TEST_F(ProjectCommands, NamesAndFoldersOutsideAsciiTravelAsUtf8)
{
    const QString files = folder(QString::fromUtf8("Kl\xc3\xa4nge"));
    KVprojectRecord p = makeProject("Fl\xc3\xb6te", KVutil_toBackslashPath(folder("Gone")), {60});
    const QString file = writeProjectFile(files, *p);
    writeKeySamples(files, *p, {60});
    QDir(folder("Gone")).removeRecursively();
    open({file});
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join('\n').toStdString();
    KVprj* project = loaded("Fl\xc3\xb6te");
    ASSERT_NE(project, nullptr);
    EXPECT_EQ(text(project->datapath), KVutil_toBackslashPath(files + '/'));
    EXPECT_EQ(project->multisamples[0].keys[60].hasSample, 1);

    const QString target = folder(QString::fromUtf8("Ziel \xc3\xbc"));
    prompts.choose(target + QString::fromUtf8("/Blockfl\xc3\xb6te.KVprj"));
    action("action_saveSelectedProjectAs")->trigger();
    EXPECT_EQ(prompts.titles(), QStringList{"Save Confirmation"});
    EXPECT_STREQ(project->name, "Blockfl\xc3\xb6te");
    EXPECT_EQ(filesIn(target), QStringList{QString::fromUtf8("Blockfl\xc3\xb6te.KVprj")});
    EXPECT_EQ(kvReadFile(keySamplePath(files, "Blockfl\xc3\xb6te", "Layer 1", 60)),
              kvReadFile(keySamplePath(files, "Fl\xc3\xb6te", "Layer 1", 60)));
}

// The modified mark from an edit through save, reopening and quitting, with
// each answer to Save / Discard / Cancel.
TEST_F(ProjectCommands, UnsavedChangesAreShownAndAskedAboutBeforeTheyAreLost)
{
    const QString files = folder("Files");
    KVprj* project = addProject("Piano", files);
    ASSERT_TRUE(w()->saveProjectAs(project, "Piano", files));
    const std::string file = (files + "/Piano.KVprj").toStdString();
    const QByteArray saved = kvReadFile(file);
    auto* list = w()->dock("ProjectsDock")->findChild<QTreeWidget*>("treeWidget_projectList");
    ASSERT_NE(list, nullptr);
    auto marked = [&] { return list->topLevelItem(0)->data(0, ListPanels::kModifiedRole).toBool(); };
    EXPECT_EQ(w()->windowTitle(), "Kestrelvane 6 Pro - Piano");
    EXPECT_FALSE(marked());
    // The status bar says where the file went.
    EXPECT_EQ(w()->statusBar()->currentMessage(), "Saved project \"Piano\" to " + files + "/Piano.KVprj");
    EXPECT_EQ(list->topLevelItem(0)->text(0), "Piano"); // an edit in place starts from the name

    auto edit = [&](int mapTo) {
        model()->setLongParameter("msl_mappingsettings_mapTo", mapTo);
        EXPECT_EQ(w()->windowTitle(), "Kestrelvane 6 Pro - Piano*");
        EXPECT_TRUE(marked());
    };
    edit(2);
    kvSaveScreenshot(w(), "main_window_modified_project");
    const QString question = "The project \"Piano\" has changes that are not saved. Do you want to save them?";

    // Quit, Cancel: nothing closes, nothing is written.
    edit(3);
    prompts.messages.clear();
    prompts.answer(QMessageBox::Cancel);
    EXPECT_FALSE(w()->close());
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].title, "Unsaved Changes");
    EXPECT_EQ(prompts.messages[0].text, question);
    EXPECT_EQ(prompts.messages[0].buttons, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    EXPECT_EQ(kvReadFile(file), saved);

    // Open the file over it, Cancel: the edit stays. Discard: the file is read again.
    prompts.messages.clear();
    prompts.answer(QMessageBox::Cancel);
    open({files + "/Piano.KVprj"});
    EXPECT_EQ(prompts.texts(), QStringList{question});
    ASSERT_EQ(model()->projectCount(), 1);
    EXPECT_EQ(model()->currentProject()->multisamples[0].mappingsettings.mapTo, 3);
    prompts.messages.clear();
    prompts.answer(QMessageBox::Discard);
    open({files + "/Piano.KVprj"});
    EXPECT_EQ(prompts.texts(), QStringList{question});
    ASSERT_EQ(model()->projectCount(), 1);
    EXPECT_NE(model()->currentProject()->multisamples[0].mappingsettings.mapTo, 3);
    EXPECT_FALSE(model()->isProjectModified(0));
    EXPECT_EQ(w()->windowTitle(), "Kestrelvane 6 Pro - Piano");

    // Quit, Save: written, the mark cleared, the window closes.
    edit(4);
    prompts.messages.clear();
    prompts.answer(QMessageBox::Save);
    EXPECT_TRUE(w()->close());
    EXPECT_EQ(prompts.texts(), QStringList{question});
    EXPECT_FALSE(model()->isProjectModified(0));
    EXPECT_NE(kvReadFile(file), saved);
    w()->show();

    // Remove, Discard: the project goes, its file stays as saved.
    const QByteArray savedAgain = kvReadFile(file);
    edit(5);
    prompts.messages.clear();
    prompts.answer(QMessageBox::Yes);     // remove it?
    prompts.answer(QMessageBox::Discard); // its changes?
    w()->dock("ProjectsDock")->findChild<QPushButton*>("pushButton_removeProject")->click();
    EXPECT_EQ(prompts.texts().size(), 2);
    EXPECT_EQ(model()->projectCount(), 0);
    EXPECT_EQ(kvReadFile(file), savedAgain);
    EXPECT_EQ(w()->windowTitle(), "Kestrelvane 6 Pro");
}

namespace {

// The markers and name of a key record, field by field.
void expectSameNameAndMarkers(const KVmsl_key& got, const KVmsl_key& want)
{
    EXPECT_STREQ(got.name, want.name);
    const int32_t KVmsl_key::*markers[] = {&KVmsl_key::Silence_In, &KVmsl_key::Silence_Out, &KVmsl_key::Note_In,
                                           &KVmsl_key::Note_Out,   &KVmsl_key::Release_In,  &KVmsl_key::Release_Out,
                                           &KVmsl_key::Loop_In,    &KVmsl_key::Loop_Out,    &KVmsl_key::xfadeLength};
    for (auto marker : markers)
        EXPECT_EQ(got.*marker, want.*marker);
    EXPECT_EQ(got.loopMode, want.loopMode);
    EXPECT_EQ(got.releaseEnabled, want.releaseEnabled);
}

// The same and the stored view state (the zones follow the files present
// when a layer is shown).
void expectSameKey(const KVmsl_key& got, const KVmsl_key& want)
{
    expectSameNameAndMarkers(got, want);
    EXPECT_EQ(got.waveScaleY, want.waveScaleY);
    EXPECT_EQ(got.waveOffsetY, want.waveOffsetY);
}

const QString kUnsavedPiano = "The project \"Piano\" has changes that are not saved. Do you want to save them?";

} // namespace

// Discard at Quit after an import into the saved project: the question says
// the file is already on disk, the other change is discarded, and the saved
// file takes the imported key's record, so reopening shows it with its name
// and markers. A file that cannot take it stops the quit with the reason.
TEST_F(ProjectCommands, DiscardAfterAnImportKeepsTheImportedKeyWithItsFile)
{
    const QString files = folder("Files");
    KVprj* project = addProject("Piano", files);
    ASSERT_TRUE(w()->saveProjectAs(project, "Piano", files));
    const QString file = files + "/Piano.KVprj";
    const int32_t savedMapTo = project->multisamples[0].mappingsettings.mapTo;

    const std::string source = data.localPath("Soft Flute c3.wav");
    ASSERT_TRUE(kvWriteFile(source, kvExampleKeyWav(5000)));
    model()->notifyFilesDropped(45, {source});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model()->isJobRunning(); }, 300000));
    ASSERT_STREQ(project->multisamples[0].keys[45].name, "Soft Flute c3");
    const KVmsl_key imported = project->multisamples[0].keys[45];
    EXPECT_TRUE(model()->isProjectModified(0));
    EXPECT_EQ(model()->writtenKeyCount(0), 1);
    model()->setLongParameter(KVparam::msl_mappingsettings_mapTo, savedMapTo + 1);
    const QString question = kUnsavedPiano
                             + "\n\nThe sample file of 1 Key-Sample was already changed on disk and stays so; "
                               "Discard keeps its Key-Sample settings with it.";

    // The saved file gone: the reason is told and nothing closes.
    const QByteArray saved = kvReadFile(file.toStdString());
    ASSERT_TRUE(QFile::remove(file));
    prompts.messages.clear();
    prompts.answer(QMessageBox::Discard);
    EXPECT_FALSE(w()->close());
    ASSERT_GE(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].text, question);
    kvSaveMessageScreenshot(prompts.messages[0], w(), "discard_question_written_keys");
    EXPECT_EQ(prompts.messages.size(), 2);
    const Prompt::Message error = prompts.messages.last();
    EXPECT_EQ(error.title, "Error");
    EXPECT_TRUE(error.text.startsWith(
        "The settings of the changed Key-Samples could not be written to the project file of \"Piano\", so nothing "
        "was closed.\n\nunable to open: "))
        << error.text.toStdString();
    kvSaveMessageScreenshot(error, w(), "discard_keys_not_written");
    EXPECT_EQ(model()->writtenKeyCount(0), 1);
    ASSERT_TRUE(kvWriteFile(file.toStdString(), saved));

    prompts.messages.clear();
    prompts.answer(QMessageBox::Discard);
    EXPECT_TRUE(w()->close());
    EXPECT_EQ(prompts.texts(), QStringList{question});
    w()->show();

    model()->selectProject(0, false);
    model()->removeProject();
    prompts.messages.clear();
    open({file});
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join('\n').toStdString();
    KVprj* reopened = loaded("Piano");
    ASSERT_NE(reopened, nullptr);
    ASSERT_EQ(reopened->multisampleCount, 1);
    const KVmsl& layer = reopened->multisamples[0];
    EXPECT_TRUE(layer.keys[45].hasSample);
    expectSameKey(layer.keys[45], imported);
    EXPECT_EQ(layer.mappingsettings.mapTo, savedMapTo);
    EXPECT_FALSE(model()->isProjectModified(0));
    EXPECT_EQ(model()->writtenKeyCount(0), 0);
}

// A layer added since the save and imported into: Discard gives the saved
// file the whole layer, as its imported key needs its settings.
TEST_F(ProjectCommands, DiscardAfterAnImportIntoANewLayerKeepsTheLayer)
{
    const QString files = folder("Files");
    KVmsl_key imported;
    ASSERT_NO_FATAL_FAILURE(importIntoANewLayer(files, &imported));

    prompts.messages.clear();
    prompts.answer(QMessageBox::Discard);
    open({files + "/Piano.KVprj"});
    ASSERT_EQ(prompts.messages.size(), 1);
    ASSERT_EQ(model()->projectCount(), 1);
    const KVprj* reopened = model()->currentProject();
    ASSERT_EQ(reopened->multisampleCount, 2);
    EXPECT_STREQ(reopened->multisamples[0].name, "Layer 1");
    EXPECT_STREQ(reopened->multisamples[1].name, "Layer 2");
    EXPECT_EQ(reopened->multisamples[1].MIDIoutAttackVelocity, 64);
    expectSameKey(reopened->multisamples[1].keys[50], imported);
}

// A layer added since the save, one of its keys named by hand, then a file
// imported onto another of its keys, then Quit with Discard: the saved file
// takes the layer's settings with its keys as new, then the import's fields on
// the imported key; the hand-made name, which the import's copy of the layer
// carried, is not kept.
TEST_F(ProjectCommands, DiscardAtQuitKeepsNoHandEditOfAKeyInANewLayer)
{
    const QString files = folder("Files");
    KVmsl_key imported;
    ASSERT_NO_FATAL_FAILURE(importIntoANewLayer(files, &imported, [&](KVprj* project) {
        ASSERT_TRUE(model()->setKeyName(60, "By Hand"));
        ASSERT_STREQ(project->multisamples[1].keys[60].name, "By Hand");
    }));
    ASSERT_EQ(model()->writtenKeyCount(0), 1);

    prompts.messages.clear();
    prompts.answer(QMessageBox::Discard);
    EXPECT_TRUE(w()->close());
    ASSERT_EQ(prompts.messages.size(), 1) << prompts.texts().join('\n').toStdString();
    w()->show();

    std::unique_ptr<KVprj> saved(new KVprj());
    KVprj_initNew(saved.get(), nullptr);
    ASSERT_FALSE(KVprj_readFile(saved.get(), (files + "/Piano.KVprj").toUtf8().constData()).failed);
    ASSERT_EQ(saved->multisampleCount, 2);
    const KVmsl& layer = saved->multisamples[1];
    EXPECT_STREQ(layer.name, "Layer 2");
    EXPECT_EQ(layer.MIDIoutAttackVelocity, 64);
    expectSameKey(layer.keys[50], imported);
    KVmsl_key untouched;
    KVkey_initNew(&untouched, 60);
    EXPECT_STREQ(layer.keys[60].name, untouched.name);
    EXPECT_EQ(layer.keys[60].lowKey, 60);
    EXPECT_EQ(layer.keys[60].highKey, 60);
}

// Discard when the saved file is opened over a project after a Change Gain:
// the question counts both keys, and reopening gives the records the job
// left (the vertical zoom the louder files made wrong is forgotten), with the
// gained files, while a plain edit is discarded.
TEST_F(ProjectCommands, DiscardAfterAChangeGainKeepsTheRecordsTheFilesNeed)
{
    const QString files = folder("Files");
    KVprj* project = addProject("Piano", files);
    for (int key : {60, 62}) {
        KVmsl_key& k = project->multisamples[0].keys[key];
        kvSetExampleMarkers(k);
        k.selected = 1;
        k.waveScaleY = 2.5f;
        k.waveOffsetY = 0.25f;
    }
    KVutil_copyText(project->multisamples[0].keys[62].name, "Soft");
    KVkey_refreshSampleFlags(false);
    ASSERT_TRUE(w()->saveProjectAs(project, "Piano", files));
    const QString file = files + "/Piano.KVprj";
    const std::string take60 = keySamplePath(files, "Piano", "Layer 1", 60);
    const QByteArray before60 = kvReadFile(take60);

    ChangeGainDialog dialog(model(), w());
    dialog.findChild<QDoubleSpinBox*>("doubleSpinBox_db")->setValue(-6.0);
    dialog.show();
    dialog.findChild<QPushButton*>("pushButton_gainChangeMultisample")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model()->isJobRunning(); }, 300000));
    dialog.hide();
    const QByteArray gained60 = kvReadFile(take60);
    ASSERT_NE(gained60, before60) << prompts.texts().join('\n').toStdString();
    const KVmsl_key after60 = project->multisamples[0].keys[60];
    const KVmsl_key after62 = project->multisamples[0].keys[62];
    EXPECT_EQ(after60.waveScaleY, 0.0f);
    model()->setLongParameter(KVparam::msl_mappingsettings_mapTo, 3);
    ASSERT_TRUE(model()->isProjectModified(0));

    prompts.messages.clear();
    prompts.answer(QMessageBox::Discard);
    open({file});
    EXPECT_EQ(prompts.texts(),
              QStringList{kUnsavedPiano
                          + "\n\nThe sample files of 2 Key-Samples were already changed on disk and stay so; "
                            "Discard keeps their Key-Sample settings with them."});
    ASSERT_EQ(model()->projectCount(), 1);
    const KVmsl& layer = model()->currentProject()->multisamples[0];
    EXPECT_NE(layer.mappingsettings.mapTo, 3);
    expectSameKey(layer.keys[60], after60);
    expectSameKey(layer.keys[62], after62);
    EXPECT_STREQ(layer.keys[62].name, "Soft");
    EXPECT_EQ(kvReadFile(take60), gained60);
    EXPECT_FALSE(model()->isProjectModified(0));

    // Gained again and saved: nothing is counted, Discard writes nothing.
    ChangeGainDialog again(model(), w());
    again.findChild<QDoubleSpinBox*>("doubleSpinBox_db")->setValue(-6.0);
    again.show();
    again.findChild<QPushButton*>("pushButton_gainChangeMultisample")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model()->isJobRunning(); }, 300000));
    again.hide();
    EXPECT_EQ(model()->writtenKeyCount(0), 2);
    ASSERT_TRUE(w()->saveProjectAs(model()->currentProject(), "Piano", files));
    EXPECT_EQ(model()->writtenKeyCount(0), 0);
    model()->setLongParameter(KVparam::msl_mappingsettings_mapTo, 3);
    const QByteArray savedNow = kvReadFile(file.toStdString());
    prompts.messages.clear();
    prompts.answer(QMessageBox::Discard);
    open({file});
    EXPECT_EQ(prompts.texts(), QStringList{kUnsavedPiano});
    EXPECT_EQ(kvReadFile(file.toStdString()), savedNow);
}

// A project saved over the 16 keys 60..75 with takes on 60 and 62, files
// dropped on keys 50 and 80 outside that range, then Discard when the saved
// file is opened over it: the keyboard draws every key with a take, each
// inside the range and selected, and a WAV-set export of the reopened project
// writes each of them.
TEST_F(ProjectCommands, DiscardAfterFilesDroppedOutsideTheRangeShowsAndExportsEveryTake)
{
    const QString files = folder("Files");
    KVprj* project = addProject("Piano", files);
    model()->setShortParameter(KVparam::msl_KBrangeIn, 60);
    model()->setShortParameter(KVparam::msl_KBrangeOut, 75);
    for (int key : {60, 62}) {
        kvSetExampleMarkers(project->multisamples[0].keys[key]);
        model()->setKeySelected(key, true);
    }
    ASSERT_TRUE(w()->saveProjectAs(project, "Piano", files));
    for (int key : {50, 80}) {
        const std::string source = data.localPath("Dropped " + std::to_string(key) + ".wav");
        ASSERT_TRUE(kvWriteFile(source, kvExampleKeyWav(5000)));
        model()->notifyFilesDropped(key, {source});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model()->isJobRunning(); }, 300000));
    }
    ASSERT_EQ(model()->writtenKeyCount(0), 2) << prompts.texts().join('\n').toStdString();

    prompts.messages.clear();
    prompts.answer(QMessageBox::Discard);
    open({files + "/Piano.KVprj"});
    ASSERT_EQ(prompts.messages.size(), 1) << prompts.texts().join('\n').toStdString();
    ASSERT_EQ(model()->projectCount(), 1);
    const KVprj* reopened = model()->currentProject();
    ASSERT_EQ(reopened->multisampleCount, 1);
    model()->selectMultisample(0, true);
    const KVmsl& layer = reopened->multisamples[0];
    auto* keyboard = static_cast<KeyboardWidget*>(MainWindowTester::keyboardWidget(*w()))->keyboardView();
    std::vector<int> takes, drawn;
    for (int k = 0; k < KV_KEYS; ++k) {
        if (KVkey_sampleFileExists(reopened, &layer, k))
            takes.push_back(k);
        const KeyItem* key = keyboard->key(k);
        if (key->isInRange() && key->hasSampleFile() && key->isActivated())
            drawn.push_back(k);
    }
    EXPECT_EQ(takes, (std::vector<int>{50, 60, 62, 80}));
    EXPECT_EQ(drawn, takes);
    kvSaveScreenshot(w(), "discard_dropped_keys_drawn");

    const QString exported = folder("Export");
    std::shared_ptr<KVprj> copy = KVprj_copyOf(reopened);
    char message[KV_MSG_SIZE] = {};
    ASSERT_EQ(KVexport_WavFilesOfProject(exported.toUtf8().constData(), "<#mn#>", copy.get(),
                                         KV_EXPORT_RATE_SAME | KV_EXPORT_DEPTH_SAME | KV_EXPORT_CHANNELS_SAME, false,
                                         message),
              KVexportResult::Done)
        << message;
    EXPECT_EQ(filesIn(exported).join(' ').toStdString(), "050.wav 060.wav 062.wav 080.wav");
}

// Quotes in a name are read by the toolkit's file dialog as a list of names;
// through the real dialog, Save As writes the whole name and keeps the
// project's own, and Open takes the file typed whole.
TEST_F(ProjectCommands, ANameWithQuotesPassesTheRealFileDialogsWhole)
{
    const QString samples = folder("Samples");
    const char* name = "Flügel \"Ω\" <1> & 'x'";
    const QString file = samples + "/" + QString::fromUtf8(name) + ".KVprj";
    KVprj* project = addProject(name, samples);
    const QStringList samplesBefore = filesIn(samples);
    {
        KVfileDialogUser user;
        action("action_saveSelectedProject")->trigger();
        ASSERT_EQ(user.seen.size(), 1u);
        EXPECT_EQ(user.seen[0].proposed, QString::fromUtf8(name));
        EXPECT_TRUE(user.seen[0].acceptable);
    }
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join('\n').toStdString();
    EXPECT_STREQ(project->name, name);
    EXPECT_EQ(project->modified, 0);
    EXPECT_EQ(filesIn(samples), QStringList(samplesBefore) << QFileInfo(file).fileName())
        << "the key samples keep their names; nothing named after a part of it";

    // Closed, then opened again by typing its whole name.
    model()->removeProject();
    ASSERT_EQ(loaded(name), nullptr);
    {
        KVfileDialogUser user;
        user.folder = samples;
        user.typed = QFileInfo(file).fileName();
        action("action_openProject")->trigger();
        ASSERT_EQ(user.seen.size(), 1u);
        EXPECT_TRUE(user.seen[0].acceptable) << "Open is not greyed out";
    }
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join('\n').toStdString();
    KVprj* reopened = loaded(name);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(text(reopened->folder), KVutil_toBackslashPath(samples + '/'));
}

// A crossfade curve chosen in Key Info is an unsaved change of the project
// and comes back from its file.
TEST_F(ProjectCommands, ACurveChosenInKeyInfoIsSavedWithTheProject)
{
    const QString files = folder("Files");
    KVprj* project = addProject("Piano", files);
    ASSERT_TRUE(w()->saveProjectAs(project, "Piano", files));
    QWidget* panel = MainWindowTester::infoSettingsWidget(*w());
    ASSERT_TRUE(kvShowKey(*model(), 60, true));
    ASSERT_FALSE(model()->isProjectModified(0));

    // Neither is the new key's curve.
    struct Case {
        const char* combo;
        int curve;
    };
    for (const Case& c : {Case{"comboBox_XFadeType", 9}, Case{"comboBox_bfXFadeType", 1}}) {
        SCOPED_TRACE(c.combo);
        log().clear();
        panel->findChild<QComboBox*>(c.combo)->setCurrentText(g_crossfadeCurveNames[c.curve]);
        EXPECT_TRUE(model()->isProjectModified(0));
        EXPECT_EQ(w()->windowTitle(), "Kestrelvane 6 Pro - Piano*");
        EXPECT_EQ(listener.log, std::vector<std::string>{"onKeyRecordChanged(60)"});
        action("action_saveSelectedProject")->trigger();
        EXPECT_FALSE(model()->isProjectModified(0));
    }

    // Open again from the file.
    prompts.answer(QMessageBox::Yes);
    w()->dock("ProjectsDock")->findChild<QPushButton*>("pushButton_removeProject")->click();
    ASSERT_EQ(model()->projectCount(), 0);
    open({files + "/Piano.KVprj"});
    ASSERT_NE(loaded("Piano"), nullptr);
    const KVmsl_key& key = loaded("Piano")->multisamples[0].keys[60];
    EXPECT_EQ(key.xfadeCurve, 9);
    EXPECT_EQ(key.bfXfadeCurve, 1);
    ASSERT_TRUE(kvShowKey(*model(), 60, true));
    EXPECT_EQ(panel->findChild<QComboBox*>("comboBox_XFadeType")->currentText(), g_crossfadeCurveNames[9]);
    EXPECT_FALSE(model()->isProjectModified(0));
}

// A name typed into the Projects list is the name Project Info shows.
TEST_F(ProjectCommands, ARenameInTheProjectsListReachesProjectInfo)
{
    addProject("Piano", folder("Files"));
    model()->selectProject(0, true);
    auto* info = MainWindowTester::infoSettingsWidget(*w())->findChild<QTextEdit*>("textEdit");
    auto* list = w()->dock("ProjectsDock")->findChild<QTreeWidget*>("treeWidget_projectList");
    ASSERT_TRUE(info && list);
    EXPECT_TRUE(info->toPlainText().contains("Piano"));
    list->topLevelItem(0)->setText(0, "Grand");
    EXPECT_EQ(text(model()->currentProject()->name), "Grand");
    EXPECT_TRUE(info->toPlainText().contains("Grand")) << info->toPlainText().toStdString();
    EXPECT_FALSE(info->toPlainText().contains("Piano"));
    kvSaveScreenshot(w(), "project_info_after_rename");
}

// A file dropped on a key of the saved project "Piano" imports as a job. At
// its first report each command on Piano is offered nowhere in the window
// (a greyed button, entry or edit), and given all the same it is refused
// with one box naming the job, asking nothing more: nothing moves, nothing
// is renamed or read again. The import lands on Piano under its name with
// its file, nothing is written under another name, and afterwards every
// control is offered and every command works again.
TEST_F(ProjectCommands, ABusyProjectHoldsStillUntilItsJobEnds)
{
    const QString files = folder("Files");
    const QString elsewhere = folder("Elsewhere");
    KVprj* project = addProject("Piano", files);
    ASSERT_FALSE(model()->addMultisample(true).failed);
    ASSERT_FALSE(model()->renameMultisample("Layer 2").failed);
    model()->selectMultisample(0, true);
    ASSERT_TRUE(w()->saveProjectAs(project, "Piano", files));
    const uint64_t id = model()->projectId(0);
    const QStringList filesBefore = filesIn(files);

    QWidget* projects = w()->dock("ProjectsDock");
    QWidget* layers = w()->dock("MultisampleDock");
    QWidget* info = w()->infoSettingsDock();
    auto* projectList = projects->findChild<QTreeWidget*>("treeWidget_projectList");
    auto* layerList = layers->findChild<QTreeWidget*>("treeWidget_multisampleList");
    auto* multisamples = layers->findChild<MultisampleWidget*>();
    ASSERT_NE(multisamples, nullptr);
    auto button = [](QWidget* panel, const char* name) { return panel->findChild<QPushButton*>(name); };
    auto editable = [](QTreeWidget* list, int row) {
        return list->topLevelItem(row) && list->topLevelItem(row)->flags().testFlag(Qt::ItemIsEditable);
    };
    auto projectFile = [&] {
        const KVprj* p = model()->currentProject();
        return QDir::cleanPath(KVutil_toSlashPath(text(p->folder)) + '/' + text(p->name) + ".KVprj");
    };
    struct Case {
        const char* what;
        std::function<bool()> offered;
        std::function<void()> give;
        std::function<bool()> done; // after the job, once given
        // File > Open stays offered for other files: the choice of the busy
        // project's file is refused, after its file chooser.
        bool opens = false;
    };
    // In an order that each works after the job; the removal last.
    const Case cases[] = {
        {"layer renamed", [&] { return editable(layerList, 0); },
         [&] { layerList->topLevelItem(0)->setText(0, "Loud"); },
         [&] { return text(model()->multisample(0)->name) == "Loud"; }},
        {"layer moved down", [&] { return button(layers, "pushButton_moveMultisampleDown")->isEnabled(); },
         [&] { QMetaObject::invokeMethod(multisamples, "on_pushButton_moveMultisampleDown_clicked"); },
         [&] { return model()->currentMultisampleIndex() == 1; }},
        {"layer moved up", [&] { return button(layers, "pushButton_moveMultisampleUp")->isEnabled(); },
         [&] { QMetaObject::invokeMethod(multisamples, "on_pushButton_moveMultisampleUp_clicked"); },
         [&] { return model()->currentMultisampleIndex() == 0; }},
        {"layer copied with its files", [&] { return button(layers, "pushButton_duplicateMultisample")->isEnabled(); },
         [&] { multisamples->duplicateCurrentMultisample(true); },
         [&] { return model()->multisampleCount() == 3; }},
        {"layer removed", [&] { return button(layers, "pushButton_removeMultisample")->isEnabled(); },
         [&] { QMetaObject::invokeMethod(multisamples, "on_pushButton_removeMultisample_clicked"); },
         [&] { return model()->multisampleCount() == 2; }},
        {"data path moved", [&] { return button(info, "pushButton_dataPath_browse")->isEnabled(); },
         [&] { QMetaObject::invokeMethod(info->findChild<InfoSettingsWidget*>(), "on_pushButton_dataPath_browse_clicked"); },
         [&] { return KVutil_toSlashPath(text(model()->currentProject()->datapath)) == elsewhere; }},
        {"saved under another name", [&] { return action("action_saveSelectedProjectAs")->isEnabled(); },
         [&] { w()->saveProjectAs(model()->currentProject(), "Grand", files); },
         [&] { return QFile::exists(files + "/Grand.KVprj") && text(model()->currentProject()->name) == "Grand"; }},
        {"its file opened again", [&] { return action("action_openProject")->isEnabled(); },
         [&] { open({projectFile()}); },
         [&] { return model()->projectCount() == 1 && model()->projectId(0) != id; }, true},
        {"project renamed", [&] { return editable(projectList, 0); },
         [&] { projectList->topLevelItem(0)->setText(0, "Organ"); },
         [&] { return text(model()->currentProject()->name) == "Organ"; }},
        {"project removed", [&] { return button(projects, "pushButton_removeProject")->isEnabled(); },
         [&] { QMetaObject::invokeMethod(projects->findChild<ProjectsWidget*>(), "on_pushButton_removeProject_clicked"); },
         [&] { return model()->projectCount() == 0; }},
    };
    const QString refusal =
        "Import of audio files is working on the project \"Piano\". Wait until it has ended, or cancel it, and "
        "try again.";

    const std::string source = data.localPath("Soft Flute c3.wav");
    ASSERT_TRUE(kvWriteFile(source, kvExampleKeyWav(5000)));
    prompts.messages.clear();
    bool acted = false;
    KVjob::setReportObserver([&](KVjob*, float, const QString&) {
        if (std::exchange(acted, true))
            return;
        EXPECT_TRUE(model()->isProjectBusy(0));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(c.offered(), c.opens);
            const int before = prompts.messages.size();
            const int choosers = prompts.choosers.size();
            c.give();
            ASSERT_EQ(prompts.messages.size(), before + 1) << prompts.texts().join('\n').toStdString();
            EXPECT_EQ(prompts.messages.last().title, "Project in Use");
            EXPECT_EQ(prompts.messages.last().text, refusal);
            EXPECT_EQ(prompts.choosers.size(), choosers + (c.opens ? 1 : 0));
            if (std::string(c.what) == "project removed")
                kvSaveMessageScreenshot(prompts.messages.last(), w(), "busy_project_refusal");
        }
        kvSaveScreenshot(w(), "main_window_busy_project");
        model()->setSelectionLevel(0); // the project's page, with its data path
        kvSaveScreenshot(info, "info_busy_project");
        ASSERT_EQ(model()->projectCount(), 1);
        EXPECT_EQ(model()->projectId(0), id);
        EXPECT_EQ(text(model()->project(0)->name), "Piano");
        EXPECT_EQ(KVutil_toSlashPath(text(model()->project(0)->datapath)), files);
        ASSERT_EQ(model()->multisampleCount(), 2);
        EXPECT_EQ(text(model()->multisample(0)->name), "Layer 1");
        EXPECT_EQ(text(model()->multisample(1)->name), "Layer 2");
        EXPECT_EQ(projectList->topLevelItem(0)->text(0), "Piano");
        EXPECT_EQ(layerList->topLevelItem(0)->text(0), "Layer 1");
    });
    model()->notifyFilesDropped(45, {source});
    const bool ended = QTest::qWaitFor([&] { return acted && !model()->isJobRunning(); }, 300000);
    KVjob::setReportObserver(nullptr);
    ASSERT_TRUE(ended);

    // The import on Piano, its file under Piano's name, nothing else written.
    ASSERT_EQ(model()->projectIndexOfId(id), 0);
    const KVmsl_key& key = model()->project(0)->multisamples[0].keys[45];
    EXPECT_TRUE(key.hasSample);
    EXPECT_STREQ(key.name, "Soft Flute c3");
    EXPECT_TRUE(model()->isProjectModified(0));
    const QString imported = QFileInfo(QString::fromStdString(keySamplePath(files, "Piano", "Layer 1", 45))).fileName();
    QStringList expected = filesBefore;
    expected << imported;
    expected.sort();
    EXPECT_EQ(filesIn(files), expected);
    EXPECT_TRUE(filesIn(elsewhere).isEmpty());

    // Free again: offered, and each works.
    prompts.messages.clear();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(c.offered());
        if (std::string(c.what) == "data path moved")
            prompts.choose(elsewhere); // the folder chooser's answer
        c.give();
        EXPECT_TRUE(c.done()) << prompts.texts().join('\n').toStdString();
        EXPECT_FALSE(prompts.texts().contains(refusal));
    }
}

// A file dropped on a key imports as a job whose progress window waits a
// moment before it shows. A command refused meanwhile says the job can be
// cancelled, so the job's progress window, with its Cancel, is on screen
// with the box at once; its Cancel then ends the import as cancelled.
TEST_F(ProjectCommands, TheRefusalOfABusyProjectHasTheJobsCancelOnScreen)
{
    const QString files = folder("Files");
    KVprj* project = addProject("Piano", files);
    ASSERT_TRUE(w()->saveProjectAs(project, "Piano", files));
    QWidget* projects = w()->dock("ProjectsDock");
    const std::string source = data.localPath("Soft Flute c3.wav");
    ASSERT_TRUE(kvWriteFile(source, kvExampleKeyWav(5000)));
    prompts.messages.clear();

    ProgressDialog* shown = nullptr;
    bool acted = false;
    KVjob::setReportObserver([&](KVjob* job, float, const QString&) {
        if (std::exchange(acted, true))
            return;
        QMetaObject::invokeMethod(projects->findChild<ProjectsWidget*>(), "on_pushButton_removeProject_clicked");
        ASSERT_EQ(prompts.messages.size(), 1) << prompts.texts().join('\n').toStdString();
        EXPECT_EQ(prompts.messages.last().title, "Project in Use");
        for (QWidget* widget : QApplication::allWidgets()) {
            auto* dialog = qobject_cast<ProgressDialog*>(widget);
            if (dialog && dialog->job() == job && dialog->isVisible())
                shown = dialog;
        }
        ASSERT_NE(shown, nullptr) << "the job's progress window is not on screen with the box";
        auto* cancel = shown->findChild<QPushButton*>("pushButton_cancel");
        ASSERT_NE(cancel, nullptr);
        EXPECT_TRUE(cancel->isVisible() && cancel->isEnabled());
        kvSaveScreenshot(w(), "busy_project_refusal_with_the_jobs_cancel");
        kvSaveScreenshot(shown, "busy_project_refusal_the_jobs_progress_window");
        cancel->click();
    });
    model()->notifyFilesDropped(45, {source});
    const bool ended = QTest::qWaitFor([&] { return acted && !model()->isJobRunning(); }, 300000);
    KVjob::setReportObserver(nullptr);
    ASSERT_TRUE(ended);
    EXPECT_EQ(model()->projectCount(), 1);
}

// How bright the brightest drawn pixel of a grab is: a white icon on the
// dark palette reaches 255.
static int brightest(const QImage& image)
{
    int most = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            most = std::max(most, qGray(image.pixel(x, y)));
    return most;
}

// A file dropped on a key of "Piano" imports as a job. At its first report,
// every button of a command the busy project refuses is greyed and drawn so
// (its white icon grey, not only a mark apart), and each way to such a
// command that Qt leaves open all the same, through the window as a user
// reaches it (a click on the greyed button, a double-click or the edit key
// on a row, Save As's shortcut or its greyed menu entry), gives exactly one
// "Project in Use" box and asks nothing else: no name, no file. Afterwards
// the buttons look as before and the same ways work again.
TEST_F(ProjectCommands, EveryForcedCommandOfABusyProjectIsRefusedOnceBeforeAnyQuestion)
{
    const QString files = folder("Files");
    KVprj* project = addProject("Piano", files);
    ASSERT_FALSE(model()->addMultisample(true).failed);
    ASSERT_FALSE(model()->renameMultisample("Layer 2").failed);
    model()->selectMultisample(0, true);
    ASSERT_TRUE(w()->saveProjectAs(project, "Piano", files));
    MainWindow* window = activeWindow();
    ASSERT_NE(window, nullptr);

    QWidget* projects = window->dock("ProjectsDock");
    QWidget* layers = window->dock("MultisampleDock");
    auto* projectList = projects->findChild<QTreeWidget*>("treeWidget_projectList");
    auto* layerList = layers->findChild<QTreeWidget*>("treeWidget_multisampleList");
    QMenu* fileMenu = window->findChild<QMenu*>("menu_file");
    QAction* saveAs = action("action_saveSelectedProjectAs");
    ASSERT_TRUE(projectList && layerList && fileMenu && saveAs);
    // The icon buttons of the refused commands.
    const std::pair<QWidget*, const char*> iconButtons[] = {
        {projects, "pushButton_removeProject"},      {projects, "pushButton_moveProjectUp"},
        {projects, "pushButton_moveProjectDown"},    {layers, "pushButton_addMultisample"},
        {layers, "pushButton_removeMultisample"},    {layers, "pushButton_moveMultisampleUp"},
        {layers, "pushButton_moveMultisampleDown"},  {layers, "pushButton_duplicateMultisample"},
    };
    auto button = [](const std::pair<QWidget*, const char*>& b) { return b.first->findChild<QPushButton*>(b.second); };
    // A click as the window system delivers it, at the control's middle.
    auto click = [window](QWidget* control) {
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, control->mapTo(window, control->rect().center()));
    };
    // A double-click on a row as the window system sends one: a click, then
    // the second press as a double-click.
    auto doubleClick = [](QTreeWidget* list, int row) {
        const QPoint middle = list->visualItemRect(list->topLevelItem(row)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, middle);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, middle);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, middle);
    };
    // An edit in place shows its line edit over the row.
    auto editing = [](QTreeWidget* list) {
        for (QLineEdit* editor : list->viewport()->findChildren<QLineEdit*>())
            if (editor->isVisible())
                return true;
        return false;
    };
    struct Way {
        std::string what;
        std::function<void()> force;
    };
    std::vector<Way> ways;
    for (const auto& b : iconButtons)
        ways.push_back({std::string("a click on ") + b.second, [&, b] { click(button(b)); }});
    ways.push_back({"a click on Browse", [&] {
                        model()->setSelectionLevel(0); // the project's page, with its data path
                        click(window->infoSettingsDock()->findChild<QPushButton*>("pushButton_dataPath_browse"));
                    }});
    ways.push_back({"a double-click on the project's row", [&] {
                        doubleClick(projectList, 0);
                    }});
    ways.push_back({"the edit key on the project's row", [&] {
                        projectList->setCurrentItem(projectList->topLevelItem(0));
                        QTest::keyClick(projectList, Qt::Key_F2);
                    }});
    ways.push_back({"a double-click on a layer's row", [&] {
                        doubleClick(layerList, 1);
                    }});
    ways.push_back({"the edit key on a layer's row", [&] {
                        layerList->setCurrentItem(layerList->topLevelItem(0));
                        QTest::keyClick(layerList, Qt::Key_F2);
                    }});
    ways.push_back({"Save As's shortcut", [&] {
                        // The job's progress window, shown beside the first
                        // refusal without taking the focus, is made active
                        // all the same by the offscreen platform.
                        QApplication::setActiveWindow(window);
                        QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
                    }});
    ways.push_back({"Save As's greyed menu entry", [&] {
                        fileMenu->popup(window->mapToGlobal(QPoint(10, 10)));
                        QTest::mouseClick(fileMenu, Qt::LeftButton, {}, fileMenu->actionGeometry(saveAs).center());
                        EXPECT_FALSE(fileMenu->isVisible());
                    }});

    const QString refusal =
        "Import of audio files is working on the project \"Piano\". Wait until it has ended, or cancel it, and "
        "try again.";
    const std::string source = data.localPath("Soft Flute c3.wav");
    ASSERT_TRUE(kvWriteFile(source, kvExampleKeyWav(5000)));
    prompts.messages.clear();
    std::vector<QImage> greyed;
    bool acted = false;
    KVjob::setReportObserver([&](KVjob*, float, const QString&) {
        if (std::exchange(acted, true))
            return;
        ASSERT_TRUE(model()->isProjectBusy(0));
        for (const auto& b : iconButtons) {
            EXPECT_FALSE(button(b)->isEnabled()) << b.second;
            greyed.push_back(kvGrab(button(b)));
        }
        EXPECT_FALSE(saveAs->isEnabled());
        for (const Way& way : ways) {
            SCOPED_TRACE(way.what);
            const int before = prompts.messages.size();
            way.force();
            ASSERT_EQ(prompts.messages.size(), before + 1) << prompts.texts().join('\n').toStdString();
            EXPECT_EQ(prompts.messages.last().title, "Project in Use");
            EXPECT_EQ(prompts.messages.last().text, refusal);
            EXPECT_TRUE(prompts.textRequests.isEmpty()) << "a name asked for";
            EXPECT_TRUE(prompts.choosers.isEmpty()) << "a file chooser opened";
            EXPECT_FALSE(editing(projectList));
            EXPECT_FALSE(editing(layerList));
        }
        kvSaveScreenshot(window, "main_window_busy_buttons_greyed");
        EXPECT_EQ(model()->multisampleCount(), 2);
        EXPECT_EQ(text(model()->project(0)->name), "Piano");
    });
    model()->notifyFilesDropped(45, {source});
    const bool ended = QTest::qWaitFor([&] { return acted && !model()->isJobRunning(); }, 300000);
    KVjob::setReportObserver(nullptr);
    ASSERT_TRUE(ended);
    ASSERT_EQ(greyed.size(), std::size(iconButtons));

    // Free again: the same buttons as they always looked, white icons on the
    // button's grey; greyed, not one pixel as bright.
    for (size_t i = 0; i < std::size(iconButtons); ++i) {
        SCOPED_TRACE(iconButtons[i].second);
        QPushButton* b = button(iconButtons[i]);
        ASSERT_TRUE(b->isEnabled());
        const QImage enabled = kvGrab(b);
        ASSERT_EQ(enabled.size(), greyed[i].size());
        EXPECT_GE(brightest(enabled), 190);
        EXPECT_LE(brightest(greyed[i]), 110);
        int differing = 0;
        for (int y = 0; y < enabled.height(); ++y)
            for (int x = 0; x < enabled.width(); ++x)
                differing += std::abs(qGray(enabled.pixel(x, y)) - qGray(greyed[i].pixel(x, y))) > 60;
        EXPECT_GE(differing, 20) << "more than a mark apart";
    }
    // The shortcut is Save As's own again: its chooser, no refusal. (The
    // offscreen platform leaves the closed menu the active window.)
    QApplication::setActiveWindow(window);
    ASSERT_EQ(QApplication::activeWindow(), window);
    prompts.messages.clear();
    QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(prompts.choosers.size(), 1);
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join('\n').toStdString();
    // A double-click on the row starts its edit.
    doubleClick(projectList, 0);
    EXPECT_TRUE(editing(projectList));
    EXPECT_TRUE(prompts.messages.isEmpty());
}

// After an import, one imported key named by hand, then Discard: the saved
// file holds the key as the import left it, not the hand-made name.
TEST_F(ProjectCommands, DiscardKeepsTheImportsRecordNotALaterHandEdit)
{
    const QString files = folder("Files");
    KVprj* project = addProject("Piano", files);
    ASSERT_TRUE(w()->saveProjectAs(project, "Piano", files));
    const std::string source = data.localPath("Soft Flute c3.wav");
    ASSERT_TRUE(kvWriteFile(source, kvExampleKeyWav(5000)));
    model()->notifyFilesDropped(45, {source});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model()->isJobRunning(); }, 300000));
    const KVmsl_key imported = project->multisamples[0].keys[45];
    ASSERT_STREQ(imported.name, "Soft Flute c3");
    ASSERT_TRUE(model()->setKeyName(45, "By Hand"));
    ASSERT_STREQ(project->multisamples[0].keys[45].name, "By Hand");

    prompts.messages.clear();
    prompts.answer(QMessageBox::Discard);
    open({files + "/Piano.KVprj"});
    ASSERT_EQ(prompts.messages.size(), 1);
    ASSERT_EQ(model()->projectCount(), 1);
    const KVmsl_key& reopened = model()->currentProject()->multisamples[0].keys[45];
    EXPECT_TRUE(reopened.hasSample);
    expectSameKey(reopened, imported);
    EXPECT_STREQ(reopened.name, "Soft Flute c3");
}

// A key imported, then changed by hand or by a job that writes no file, then
// normalised (a job that rewrites the key's file and leaves its record), then
// Discard: the saved file holds what the jobs that wrote the file made of the
// record (the import's, or, when the project was saved after it, the record
// as saved), never the change made in between.
TEST_F(ProjectCommands, DiscardSavesWhatTheKeysJobsMadeNeverAnEditInBetween)
{
    struct Case {
        const char* what;
        bool savedAfterImport;
        std::function<void()> change;
    };
    const auto rename = [&] { ASSERT_TRUE(model()->setKeyName(45, "By Hand")); };
    const Case cases[] = {
        {"a hand rename", false, rename},
        {"a hand-moved marker", false,
         [&] {
             ASSERT_TRUE(kvShowKey(*model(), 45, false));
             const KVmsl_key& k = model()->currentProject()->multisamples[0].keys[45];
             model()->setMarker(KVmarker::NoteIn, k.Note_In + 100);
         }},
        {"Auto-Note/Loop, a job that changes the record and writes no file", false,
         [&] {
             KVautoDetection detection;
             detection.autoNote = true;
             detection.autoLoop = false;
             ASSERT_NE(model()->startAutoDetection(detection, nullptr), nullptr);
             ASSERT_TRUE(QTest::qWaitFor([&] { return !model()->isJobRunning(); }, 300000));
         }},
        {"a hand rename after the project was saved", true, rename},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "Piano " + std::to_string(++n);
        const QString files = folder(QString::fromStdString("Files " + std::to_string(n)));
        KVprj* project = addProject(name.c_str(), files);
        ASSERT_TRUE(w()->saveProjectAs(project, QString::fromStdString(name), files));
        const std::string source = data.localPath("Soft Flute c3.wav");
        ASSERT_TRUE(kvWriteFile(source, kvExampleKeyWav(5000)));
        model()->notifyFilesDropped(45, {source});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model()->isJobRunning(); }, 300000));
        const KVmsl_key imported = project->multisamples[0].keys[45];
        ASSERT_STREQ(imported.name, "Soft Flute c3");
        if (c.savedAfterImport) {
            ASSERT_TRUE(w()->saveProject(project));
        }

        c.change();
        const KVmsl_key changed = project->multisamples[0].keys[45];
        ASSERT_TRUE(std::strcmp(changed.name, imported.name) != 0 || changed.Note_In != imported.Note_In ||
                    changed.Note_Out != imported.Note_Out)
            << "the change changed nothing";

        const std::string keyFile = keySamplePath(files, name.c_str(), "Layer 1", 45);
        const QByteArray before = kvReadFile(keyFile);
        KVnormalizing normalizing;
        normalizing.scope = KVkeyScope{false, 0, 45};
        normalizing.targetDb = -1.0;
        ASSERT_NE(model()->startNormalize(normalizing, nullptr), nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model()->isJobRunning(); }, 300000));
        ASSERT_NE(kvReadFile(keyFile), before) << "Normalize left the file";
        // The record stays as the change left it (its view aside).
        expectSameNameAndMarkers(project->multisamples[0].keys[45], changed);
        EXPECT_EQ(model()->writtenKeyCount(model()->currentProjectIndex()), 1);

        prompts.messages.clear();
        prompts.answer(QMessageBox::Discard);
        open({files + "/" + QString::fromStdString(name) + ".KVprj"});
        ASSERT_EQ(prompts.messages.size(), 1);
        std::unique_ptr<KVprj> saved(new KVprj());
        KVprj_initNew(saved.get(), nullptr);
        const KVresult read =
            KVprj_readFile(saved.get(), (files + "/" + QString::fromStdString(name) + ".KVprj").toUtf8().constData());
        ASSERT_FALSE(read.failed) << read.message;
        ASSERT_GE(saved->multisampleCount, 1);
        // The view's stored state is no edit: it goes with the key's record.
        expectSameNameAndMarkers(saved->multisamples[0].keys[45], imported);
    }
}
