// The lists' own rules: colours, editors, names cut to their fields, files
// that follow names, and rows that are kept rather than rebuilt.
#include "list_panels_fixture.h"
#include "kv_message_shot.h"
#include "kv_paint_counter.h"

#include <QEvent>
#include <QImage>

#include <sys/stat.h>

namespace {

TEST_F(ListPanelsTest, SelectedRowsInTheListsColourWhileTheirLevelIsCurrent)
{
    expectDelegateColours();
}

TEST_F(ListPanelsTest, OnlyTheNameOfAKeySampleCanBeEdited)
{
    standardProjects();
    QTreeWidget* list = sampleList();
    EXPECT_EQ(list->headerItem()->text(0), "Note");
    EXPECT_EQ(list->headerItem()->text(1), "Midi");
    EXPECT_EQ(list->headerItem()->text(2), "Name");
    EXPECT_EQ(list->focusPolicy(), Qt::NoFocus);
    for (int column : {0, 1, 2}) {
        const QRect rect = list->visualItemRect(list->topLevelItem(0));
        // Four pixels inside the column, at the height of the first row's middle. The column's
        // left edge comes from the header, so the cell is hit whatever the column widths are.
        const QPoint cell(list->header()->sectionViewportPosition(column) + 4, rect.center().y());
        // A double-click: the press and release of its first click, then the double-click.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, cell);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, cell);
        // An item view makes its editor a child of the viewport, so finding a line edit there
        // means editing has begun.
        QLineEdit* editor = list->viewport()->findChild<QLineEdit*>();
        EXPECT_EQ(editor != nullptr, column == 2) << column;
        if (editor)
            QTest::keyClick(editor, Qt::Key_Escape);
        // Qt deletes a closed editor later, from the event loop. Without the wait the next column
        // could find the old editor and seem to be editable.
        QTRY_VERIFY_WITH_TIMEOUT(list->viewport()->findChild<QLineEdit*>() == nullptr, 10000);
    }
}

TEST_F(ListPanelsTest, NamesThatDoNotFitTheirFieldsAreRefusedNeverCut)
{
    standardProjects();
    const QString sixty(60, QChar('n'));
    const QString accents(30, QChar(0xe9));     // two bytes each: 60 bytes
    const QString fits(47, QChar('n'));         // 47 bytes: the most a name takes
    const QString fitsAccents(23, QChar(0xe9)); // 46 bytes
    const struct {
        const char* what;
        // Functions instead of stored pointers, so that the list and the record are looked up
        // afresh after each edit.
        std::function<QTreeWidget*()> list;
        int column;
        // The key sample's record is found by its key number, 60, while its row in the list is 0.
        std::function<const char*()> stored;
    } lists[] = {
        {"project", [&] { return projectList(); }, 0, [&] { return model()->currentProject()->name; }},
        {"multisample", [&] { return multisampleList(); }, 0, [&] { return model()->currentMultisample()->name; }},
        {"key sample", [&] { return sampleList(); }, 2, [&] { return model()->currentKeySamples()[60].name; }},
    };
    for (const auto& l : lists) {
        SCOPED_TRACE(l.what);
        // The order matters: the two names that fit come first, so after each refusal the name
        // left standing must be fitsAccents, the last one taken.
        for (const QString& typed : {fits, fitsAccents, sixty, accents}) {
            prompts.messages.clear();
            editInPlace(l.list(), 0, l.column, typed);
            // The limit counts UTF-8 bytes, not characters: 23 accented letters are 46 bytes and
            // fit, 30 are 60 bytes and are refused although 30 is well below 47.
            const bool taken = typed.toUtf8().size() <= 47;
            const QString expected = taken ? typed : fitsAccents;
            EXPECT_EQ(QString::fromUtf8(l.stored()), expected);
            // The row has to agree with the record, so a refused edit must also put the old text
            // back into the list.
            EXPECT_EQ(l.list()->topLevelItem(0)->text(l.column), expected);
            if (taken) {
                EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join('|').toStdString();
                continue;
            }
            ASSERT_EQ(prompts.messages.size(), 1);
            EXPECT_EQ(prompts.messages[0].kind, Prompt::Kind::Critical);
            // The project list has a message of its own. The others quote the typed name and its
            // size, 60 bytes for both names that are refused.
            EXPECT_EQ(prompts.messages[0].text,
                      l.column == 0 && std::string(l.what) == "project"
                          ? QString("Filename/Projectname is too long!")
                          : QString("The name \"%1\" is too long: it takes 60 bytes, a name at most 47.").arg(typed));
        }
        // The messages were cleared before each typed name, so the first one here is the refusal
        // of the last name, the accented one.
        if (std::string(l.what) == "multisample")
            kvSaveMessageScreenshot(prompts.messages[0], multisampleList()->window(), "name_too_long_multisample");
    }
    // The key sample's name is in no file name.
    const std::string kept = fitsAccents.toStdString();
    // Project and first multisample both ended up with the accented name, and their files
    // followed. "Hard" kept its own part of the name, and the other project's file was not
    // touched.
    EXPECT_EQ(files(), (std::vector<std::string>{"Organ - Full - 048 - c2.wav", kept + " - Hard - 060 - c3.wav",
                                                 kept + " - " + kept + " - 060 - c3.wav",
                                                 kept + " - " + kept + " - 062 - d3.wav"}));
}

TEST_F(ListPanelsTest, RenamesMoveTheKeySamplesByteForByte)
{
    standardProjects();
    // Read before any rename, to compare with the contents found under the new names.
    const QByteArray soft60 = readFile("Piano - Soft - 060 - c3.wav");
    const QByteArray soft62 = readFile("Piano - Soft - 062 - d3.wav");
    const QByteArray hard60 = readFile("Piano - Hard - 060 - c3.wav");
    writeFile("Piano.KVprj", "project file");

    // Renaming the project moves the files of both its multisamples and the project file; renaming
    // the first multisample then moves only that one's two key samples.
    editInPlace(projectList(), 0, 0, "Grand");
    editInPlace(multisampleList(), 0, 0, "Velvet");
    EXPECT_EQ(files(), (std::vector<std::string>{"Grand - Hard - 060 - c3.wav", "Grand - Velvet - 060 - c3.wav",
                                                 "Grand - Velvet - 062 - d3.wav", "Grand.KVprj",
                                                 "Organ - Full - 048 - c2.wav"}));
    EXPECT_EQ(readFile("Grand - Velvet - 060 - c3.wav"), soft60);
    EXPECT_EQ(readFile("Grand - Velvet - 062 - d3.wav"), soft62);
    EXPECT_EQ(readFile("Grand - Hard - 060 - c3.wav"), hard60);
    EXPECT_EQ(readFile("Grand.KVprj"), QByteArray("project file"));
    EXPECT_EQ(model()->currentProject()->modified, 1);

    // Letter case makes other files on this platform.
    editInPlace(projectList(), 0, 0, "grand");
    // In byte order capitals sort before small letters, so "Organ" comes first once no file begins
    // with "Grand". The project file is last because a space sorts before a dot.
    EXPECT_EQ(files().front(), "Organ - Full - 048 - c2.wav");
    EXPECT_EQ(files().back(), "grand.KVprj");
    EXPECT_TRUE(prompts.messages.isEmpty());

    // Another spelling of the same file names changes nothing on disk: no
    // question, the same files with the same identity.
    editInPlace(projectList(), 0, 0, "a/b");
    const std::vector<std::string> before = files();
    struct stat renamed {};
    ASSERT_EQ(stat(KVutil_localPath(KVutil_joinPath(g_prefs.datapath, "a_b - Velvet - 060 - c3.wav")).c_str(),
                   &renamed),
              0);
    // Both "/" and ":" become "_" in file names, so "a/b" and "a:b" lead to the same "a_b" files.
    // Only the name in the record changes.
    editInPlace(projectList(), 0, 0, "a:b");
    EXPECT_STREQ(model()->currentProject()->name, "a:b");
    EXPECT_EQ(files(), before);
    struct stat after {};
    ASSERT_EQ(
        stat(KVutil_localPath(KVutil_joinPath(g_prefs.datapath, "a_b - Velvet - 060 - c3.wav")).c_str(), &after), 0);
    // The same inode means the file was left in place; a copy written under the same name could
    // have equal bytes but another inode.
    EXPECT_EQ(after.st_ino, renamed.st_ino);
    EXPECT_EQ(readFile("a_b - Velvet - 060 - c3.wav"), soft60);
    EXPECT_TRUE(prompts.messages.isEmpty());
}

TEST_F(ListPanelsTest, ShiftDuplicateCopiesTheKeySamplesByteForByte)
{
    standardProjects();
    click(host_->multisamples(), "pushButton_duplicateMultisample");
    EXPECT_EQ(files().size(), 4u);  // plain: nothing copied
    EXPECT_STREQ(model()->currentMultisample()->name, "Soft-1");

    // The new copy is now the current multisample, so the original has to be selected again to be
    // the source.
    clickRow(multisampleList(), 0);
    click(host_->multisamples(), "pushButton_duplicateMultisample", Qt::ShiftModifier);
    // "Soft-1" is taken by the plain duplicate, so the next free number is used.
    EXPECT_STREQ(model()->currentMultisample()->name, "Soft-2");
    for (int key : {60, 62}) {
        const QByteArray copy = readFile(KVkey_sampleFileName("Piano", "Soft-2", key));
        // Checked by itself, because two empty reads would also compare equal below.
        EXPECT_FALSE(copy.isEmpty());
        EXPECT_EQ(copy, readFile(KVkey_sampleFileName("Piano", "Soft", key))) << key;
    }
    EXPECT_EQ(sampleList()->topLevelItemCount(), 2);
}

TEST_F(ListPanelsTest, AFailedCopyLeavesNoPartOfItAndSaysWhy)
{
    standardProjects();
    // Key 62 is too large for the file-size limit, key 60 is not.
    writeFile(KVkey_sampleFileName("Piano", "Soft", 62), keyWav(62) + QByteArray(64 * 1024, 'z'));
    ASSERT_TRUE(kvWithFileSizeLimit(8192, [&] {
        click(host_->multisamples(), "pushButton_duplicateMultisample", Qt::ShiftModifier);
    }));
    // Still the four files of the standard projects: a copy of key 60, which fits the limit, must
    // not stay behind when key 62 fails.
    EXPECT_EQ(files().size(), 4u);
    // The stars mark the current project and multisample. No "Soft-1" was added and the selection
    // did not move.
    EXPECT_EQ(records(), "*Piano[*Soft,Hard] Organ[*Full]");
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].title, "Error");
    EXPECT_TRUE(prompts.messages[0].text.contains("Piano - Soft-1 - 062 - d3.wav")) << prompts.messages[0].text.toStdString();
}

// A folder where a key's file would be: the copy says which and why, the
// program goes on, nothing is copied and the sources stay.
TEST_F(ListPanelsTest, AFolderInAKeysPlaceStopsTheCopyWithAMessage)
{
    standardProjects();
    // Key 61 has no sample in "Soft", so the folder takes a name that the copy would look for
    // without replacing a real file.
    const std::string folder = KVutil_localPath(KVutil_joinPath(g_prefs.datapath, "Piano - Soft - 061 - c#3.wav"));
    ASSERT_TRUE(KVutil_makeDirectories(folder.c_str()));
    // With a file inside, the test can also tell whether the folder's contents survive.
    ASSERT_TRUE(kvWriteFile(folder + "/notes.txt", "kept"));
    const std::vector<std::string> before = files();
    const QByteArray key60 = readFile(KVkey_sampleFileName("Piano", "Soft", 60));
    click(host_->multisamples(), "pushButton_duplicateMultisample", Qt::ShiftModifier);
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].title, "Error");
    EXPECT_TRUE(prompts.messages[0].text.contains("Piano - Soft - 061 - c#3.wav\": it is a folder, not a file"))
        << prompts.messages[0].text.toStdString();
    kvSaveMessageScreenshot(prompts.messages[0], host_->window(), "copy_with_a_folder_in_a_keys_place");
    EXPECT_EQ(records(), "*Piano[*Soft,Hard] Organ[*Full]");
    EXPECT_EQ(files(), before);
    EXPECT_EQ(readFile(KVkey_sampleFileName("Piano", "Soft", 60)), key60);
    EXPECT_EQ(kvReadFile(folder + "/notes.txt"), QByteArray("kept"));

    // The program goes on: a copy without the folder in the way succeeds.
    ASSERT_TRUE(QDir(QString::fromStdString(folder)).removeRecursively());
    // The copy is named "Soft-1" below, so the failed attempt did not use up the number; the
    // message count stays at 1 because this one reports nothing.
    click(host_->multisamples(), "pushButton_duplicateMultisample", Qt::ShiftModifier);
    EXPECT_EQ(prompts.messages.size(), 1);
    EXPECT_STREQ(model()->currentMultisample()->name, "Soft-1");
    EXPECT_EQ(readFile(KVkey_sampleFileName("Piano", "Soft-1", 60)), key60);
}

TEST_F(ListPanelsTest, DeletingAKeySampleRemovesOnlyItsFileInTheDataFolder)
{
    standardProjects();
    // A project name that reads like a way out of the folder stays inside it.
    editInPlace(projectList(), 0, 0, "../Piano");
    // The file that the project name would reach if it were used as a path: one level above the
    // data folder.
    const std::string outside = KVutil_localPath(std::string(g_prefs.datapath) + "/../Piano - Soft - 060 - c3.wav");
    ASSERT_TRUE(kvWriteFile(outside, "not ours"));
    const std::vector<std::string> before = files();
    prompts.answer(QMessageBox::Yes);
    click(host_->samples(), "pushButton_removeSample");
    // Exactly one file fewer, and the two checks below tell which: the one inside is gone, the one
    // outside keeps its contents.
    EXPECT_EQ(before.size() - 1, files().size());
    EXPECT_FALSE(KVutil_exists(KVutil_joinPath(g_prefs.datapath, ".._Piano - Soft - 060 - c3.wav").c_str()));
    EXPECT_EQ(kvReadFile(outside), QByteArray("not ours"));
}

TEST_F(ListPanelsTest, AKeySampleLoadedElsewhereSelectsItsRowWithoutLoadingAgain)
{
    standardProjects();
    model()->selectKey(62, true);  // as the keyboard does
    ASSERT_TRUE(kvTakeShown(*model(), 62));
    // One load in the log: when the list moves its selection to the row of key 62, that must not
    // count as the user choosing it and load the sample a second time.
    EXPECT_EQ(kvWithoutReadProgress(log_.log), (KVlog{"onSelectionLevelChanged(2)", "onKeySampleLoaded(key 62)"}));
    EXPECT_EQ(selection(), "L2 P0 M0 K62 auto");
}

TEST_F(ListPanelsTest, RowsAreKeptAndOnlyChangedListsRepaint)
{
    // 128 multisamples in one project; two of them with 128 key samples each.
    addProject("Big", {});
    for (int m = 0; m < KV_MAX_MULTISAMPLES; ++m) {
        ASSERT_FALSE(model()->addMultisample(false).failed);
        // The name goes straight into the record, without a notification to the lists.
        KVutil_formatText(model()->currentMultisampleForEdit()->name, KV_NAME_SIZE, "Layer %d", m);
    }
    for (int key = 0; key < KV_KEYS; ++key) {
        writeKey("Big", "Layer 0", key);
        writeKey("Big", "Layer 1", key);
    }
    // Names and files were written without the lists knowing, so the first multisample is selected
    // again before the rows are counted.
    model()->selectMultisample(0, true);
    ASSERT_EQ(multisampleList()->topLevelItemCount(), KV_MAX_MULTISAMPLES);
    ASSERT_EQ(sampleList()->topLevelItemCount(), KV_KEYS);
    // Turns "Noname" into "Xoname" in layer 0 only. Row 5 therefore has to change its text when
    // the layer changes, while the other rows can stay as they are.
    model()->currentMultisampleForEdit()->keys[5].name[0] = 'X';  // one name differs between the layers

    // Kept to compare addresses later: the same item at the same place means the row was reused
    // and not built again.
    const QTreeWidgetItem* firstMultisample = multisampleList()->topLevelItem(0);
    const QTreeWidgetItem* lastKey = sampleList()->topLevelItem(KV_KEYS - 1);
    // Paints still pending from the setup are delivered now, before the counters start.
    QApplication::processEvents();
    // Item views paint on their viewport, so that is the widget to count on.
    KVpaintCounter projectPaints(projectList()->viewport());
    KVpaintCounter multisamplePaints(multisampleList()->viewport());
    KVpaintCounter samplePaints(sampleList()->viewport());

    clickRow(multisampleList(), 1);
    QApplication::processEvents();
    EXPECT_EQ(model()->currentMultisampleIndex(), 1);
    EXPECT_EQ(multisampleList()->topLevelItem(0), firstMultisample);
    EXPECT_EQ(sampleList()->topLevelItem(KV_KEYS - 1), lastKey);
    EXPECT_EQ(sampleList()->topLevelItem(5)->text(2), "Noname");
    // The project list has nothing new to show, so it may not paint at all. The other two may
    // paint once, since Qt merges the updates waiting when events are processed.
    EXPECT_EQ(projectPaints.count, 0);
    EXPECT_LE(multisamplePaints.count, 1);
    EXPECT_LE(samplePaints.count, 1);

    // A layer without keys empties the key list; the rows come back with it.
    clickRow(multisampleList(), 2);
    EXPECT_EQ(sampleList()->topLevelItemCount(), 0);
    clickRow(multisampleList(), 0);
    EXPECT_EQ(sampleList()->topLevelItemCount(), KV_KEYS);
    // The rows were removed by the layer without keys, so this text was read from layer 0 again.
    EXPECT_EQ(sampleList()->topLevelItem(5)->text(2), "Xoname");
}

}  // namespace
