// The file-name and tagging dialogs of the template exports, and the Prophet X
// export's checks and program-number question as the command runs them.
#include "export_command_fixture.h"
#include "kv_screenshot.h"

#include <QComboBox>
#include <QGroupBox>
#include <QSpinBox>

namespace {

// Checks the two dialogs that template exports ask before writing: the file-name dialog, whose
// preview and result() follow its inputs, and the tagging dialog, whose tags() splits the
// keywords. child() finds a widget by object name and reports a missing one as a failure, but
// still returns the null pointer to its caller. The dialog tests fill widgets and read the outcome
// directly; the command tests run an export with the execFileName and execTagging hooks standing
// in for the modal dialogs, then look at the files and boxes. Prompt answers are queued before the
// click or run that uses them.
template <typename T>
T* child(QWidget& w, const char* name)
{
    T* c = w.findChild<T*>(name);
    EXPECT_NE(c, nullptr) << name;
    return c;
}

QString preview(QWidget& d)
{
    return child<QLineEdit>(d, "lineEdit_fileNamePreview")->text();
}

} // namespace

TEST(ExportFileNameDialog, ThePreviewFollowsEveryInputOfItsTarget)
{
    ExportFileNameDialog deluge(ExportFileNameDialog::Deluge, "R");
    child<QSpinBox>(deluge, "spinBox_deluge_bankNumber")->setValue(7);
    EXPECT_EQ(preview(deluge), "R/SYNTHS/SYNT007.XML");
    EXPECT_EQ(deluge.result().fileName, "SYNT007");
    EXPECT_TRUE(deluge.result().categoryFolder.isEmpty());

    ExportFileNameDialog prophet(ExportFileNameDialog::ProphetX, "R");
    EXPECT_EQ(child<QComboBox>(prophet, "comboBox_prophet_category")->count(), 17);
    // The index counts from 0 and the folder names from 1: index 9 is 10 Keyboard.
    child<QComboBox>(prophet, "comboBox_prophet_category")->setCurrentIndex(9);
    child<QSpinBox>(prophet, "spinBox_prophet_userBankNumber")->setValue(31);
    child<QSpinBox>(prophet, "spinBox_prophet_programNumber")->setValue(99);
    child<QLineEdit>(prophet, "lineEdit_prophet_namePart1")->setText("A");
    child<QLineEdit>(prophet, "lineEdit_prophet_namePart2")->setText("B");
    // Bank 31 gives u31, program 99 leads the file name, and the two name parts are joined by an
    // underscore.
    EXPECT_EQ(preview(prophet), "R/px/u31/10 Keyboard/99. A_B.zip");
    EXPECT_EQ(prophet.result().categoryFolder, "10 Keyboard");
    EXPECT_EQ(prophet.result().userBankFolder, "u31");
    // The slash becomes an underscore while the dots stay, so x/.. turns into x_.. inside a single
    // file name.
    child<QLineEdit>(prophet, "lineEdit_prophet_namePart1")->setText("x/..");
    EXPECT_EQ(prophet.result().fileName, "99. x_.._B") << "a name part never names a folder";

    ExportFileNameDialog quantum(ExportFileNameDialog::Quantum, "R");
    // The names the writer puts on the card: its folder is the name up to
    // the first dot, and what a card cannot hold becomes "_".
    const struct {
        const char* typed;
        const char* shown;
    } quantumRows[] = {{"Pad.Soft", "R/samples/Pad/Pad.Soft.map"},
                       {"Flügel \"Ω\" <1>", "R/samples/Flügel _Ω_ _1_/Flügel _Ω_ _1_.map"},
                       {"Strings", "R/samples/Strings/Strings.map"}};
    for (const auto& row : quantumRows) {
        child<QLineEdit>(quantum, "lineEdit_Quantum_folderName")->setText(QString::fromUtf8(row.typed));
        EXPECT_EQ(preview(quantum), QString::fromUtf8(row.shown)) << row.typed;
    }
    EXPECT_EQ(child<QLineEdit>(quantum, "lineEdit_Quantum_folderName")->maxLength(), 20);

    quantum.setTarget(7);
    EXPECT_EQ(preview(quantum), "R/samples/Strings/Strings.map") << "another target changes nothing";
    // isVisible needs a shown dialog. The Quantum group still being the one on view also shows
    // that target 7 switched nothing.
    quantum.show();
    EXPECT_TRUE(child<QGroupBox>(quantum, "groupBox_QuantumExport")->isVisible());
    EXPECT_FALSE(child<QGroupBox>(quantum, "groupBox_delugeExport")->isVisible());
    EXPECT_FALSE(child<QGroupBox>(quantum, "groupBox_prophetXExport")->isVisible());
    EXPECT_TRUE(child<QGroupBox>(quantum, "groupBox")->isVisible());

    // Each target's dialog has its own title.
    EXPECT_EQ(deluge.windowTitle(), "Deluge Export");
    EXPECT_EQ(quantum.windowTitle(), "Quantum and Iridium Export");
    EXPECT_EQ(prophet.windowTitle(), "Prophet-X Export");
    kvSaveScreenshot(&deluge, "export_file_name_deluge");
    kvSaveScreenshot(&quantum, "export_file_name_quantum");
}

TEST(ExportFileNameDialog, SaveAsksForBothNamesAndBeforeReplacingAFile)
{
    KVpromptDouble prompts;
    // A real folder, because the overwrite question depends on a file being there.
    QTemporaryDir root;
    ExportFileNameDialog prophet(ExportFileNameDialog::ProphetX, root.path());
    prophet.show();
    child<QLineEdit>(prophet, "lineEdit_prophet_namePart2")->setText("Pad");
    child<QPushButton>(prophet, "pushButton_ok")->click();
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].title, "Info");
    EXPECT_EQ(prompts.messages[0].text, "\"Name Part 1\" must not be empty.");
    EXPECT_TRUE(prophet.isVisible());
    child<QLineEdit>(prophet, "lineEdit_prophet_namePart1")->setText("Warm");
    child<QLineEdit>(prophet, "lineEdit_prophet_namePart2")->clear();
    child<QPushButton>(prophet, "pushButton_ok")->click();
    // last(), since messages still holds the box about the first part.
    EXPECT_EQ(prompts.messages.last().text, "\"Name Part 2\" must not be empty.");
    EXPECT_TRUE(prophet.isVisible());

    ExportFileNameDialog deluge(ExportFileNameDialog::Deluge, root.path());
    QDir().mkpath(root.path() + "/SYNTHS");
    // Deluge starts at bank number 0, so the file in its way must be SYNT000.
    QFile existing(root.path() + "/SYNTHS/SYNT000.XML");
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    deluge.show();
    // No must leave the dialog open and its name unchanged; Yes to the same question then accepts
    // it.
    prompts.answer(QMessageBox::No);
    child<QPushButton>(deluge, "pushButton_ok")->click();
    EXPECT_EQ(prompts.messages.last().title, "Overwrite Confirmation");
    EXPECT_EQ(prompts.messages.last().text, "This file already exist and will be overwritten. Do you want to proceed?");
    EXPECT_TRUE(deluge.isVisible());
    EXPECT_EQ(deluge.result().fileName, "SYNT000");
    prompts.answer(QMessageBox::Yes);
    child<QPushButton>(deluge, "pushButton_ok")->click();
    // Qualified, as the dialog's own result() returns the names and hides the one of QDialog.
    EXPECT_EQ(deluge.QDialog::result(), QDialog::Accepted);
}

TEST(ExportTaggingDialog, KeywordsAreSplitAtEveryBlank)
{
    ExportTaggingDialog d;
    EXPECT_EQ(d.windowTitle(), "Export Tagging");
    ExportTags t = d.tags();
    EXPECT_TRUE(t.category.isEmpty()) << "the placeholder text is a hint only";
    EXPECT_TRUE(t.creator.isEmpty());
    // Splitting an empty text gives one empty keyword, not an empty list.
    EXPECT_EQ(t.keywords, QStringList{QString()});
    EXPECT_EQ(child<QLineEdit>(d, "lineEdit_category")->placeholderText(), "MyCategory");

    // Two blanks in a row give an empty keyword between them, and a blank at the end gives one
    // after it.
    struct Case {
        const char* typed;
        QStringList keywords;
    } cases[] = {{"Pad Warm Analog", {"Pad", "Warm", "Analog"}},
                 {"Pad  Warm", {"Pad", "", "Warm"}},
                 {"Pad ", {"Pad", ""}}};
    for (const Case& c : cases) {
        child<QLineEdit>(d, "lineEdit_keywords")->setText(c.typed);
        EXPECT_EQ(d.tags().keywords, c.keywords) << c.typed;
    }
}

TEST_F(ExportCommandTest, ProphetXRefusesInconsistentLayersAndAsksAgainForATakenProgramNumber)
{
    auto runProphet = [this] {
        prompts.choose(QString::fromStdString(out));
        exportEntry("Sequential Prophet-X (*.zip)");
    };
    // Hard lacks key 72: the layer check refuses before anything is written.
    project->multisamples[1].keys[72].selected = 0;
    runProphet();
    EXPECT_EQ(prompts.messages.last().kind, Prompt::Kind::Critical);
    EXPECT_TRUE(prompts.messages.last().text.contains("A) Each keysample in one multisample"));
    EXPECT_TRUE(files().isEmpty());
    // Restored so that the next refusal can come from the velocities alone.
    project->multisamples[1].keys[72].selected = 1;

    // Overlapping velocities.
    project->multisamples[1].mappingsettings.range_start = 60;
    runProphet();
    EXPECT_TRUE(prompts.messages.last().text.contains("Velocity-overlapping is not supported."));
    EXPECT_TRUE(files().isEmpty());
    project->multisamples[1].mappingsettings.range_start = 64;

    // Program 02 exists: the dialog comes again with its values, then program 03 is written.
    QDir().mkpath(QString::fromStdString(out) + "/px/u00/01 Ambience");
    // The old program has other name parts: what collides is the number 02 in this bank and
    // category, not the whole file name.
    QFile taken(QString::fromStdString(out) + "/px/u00/01 Ambience/02. Old_Name.zip");
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.close();
    // Emptied so that index 1 below is the second pass of this run.
    fileNameTargets.clear();
    int passes = 0;
    KVtemplateExportDialogs().execFileName = [&](ExportFileNameDialog& d) {
        ++passes;
        // Recorded before the inputs are filled, so the second entry shows what the dialog itself
        // brought back from the first pass.
        fileNameTargets << d.targetPath();
        d.findChild<QLineEdit*>("lineEdit_prophet_namePart1")->setText("Warm");
        d.findChild<QLineEdit*>("lineEdit_prophet_namePart2")->setText("Pad");
        // The first pass leaves 02 in place and provokes the refusal; 03 in the second lets the
        // export finish.
        if (passes == 2)
            d.findChild<QSpinBox*>("spinBox_prophet_programNumber")->setValue(3);
        return static_cast<int>(QDialog::Accepted);
    };
    runProphet();
    EXPECT_EQ(passes, 2);
    EXPECT_EQ(fileNameTargets.value(1), QString::fromStdString(out) + "/px/u00/01 Ambience/02. Warm_Pad.zip")
        << "the second pass keeps the first one's inputs";
    EXPECT_TRUE(prompts.texts().join("\n").contains(
        "A program with the same number (02) already exists in this user-bank/category."));
    EXPECT_EQ(files(), (QStringList{"px/u00/01 Ambience/02. Old_Name.zip", "px/u00/01 Ambience/03. Warm_Pad.zip"}));
}

TEST_F(ExportCommandTest, ACancelledTaggingDialogWritesNothingAndTheDialogsAsTheUserSeesThem)
{
    // Rejected stands for a cancel; the export must then stop before it creates a file.
    KVtemplateExportDialogs().execTagging = [](ExportTaggingDialog&) { return static_cast<int>(QDialog::Rejected); };
    run("Bitwig Studio (*.multisample)", "Piano.multisample");
    EXPECT_TRUE(files().isEmpty());

    ExportTaggingDialog tagging(&window);
    child<QLineEdit>(tagging, "lineEdit_creator")->setText("Studio K");
    tagging.show();
    kvSaveScreenshot(&tagging, "export_tagging_dialog");
    // Targets 0, 1 and 2 are Deluge, Quantum and Prophet X. The inputs of each can be filled
    // whatever the target, since the widgets exist in each dialog.
    for (int target : {0, 1, 2}) {
        ExportFileNameDialog d(target, "/home/user/Card", &window);
        child<QLineEdit>(d, "lineEdit_prophet_namePart1")->setText("Warm");
        child<QLineEdit>(d, "lineEdit_prophet_namePart2")->setText("Pad");
        child<QLineEdit>(d, "lineEdit_Quantum_folderName")->setText("Strings");
        child<QSpinBox>(d, "spinBox_deluge_bankNumber")->setValue(7);
        d.show();
        d.adjustSize();
        kvSaveScreenshot(&d, target == 0 ? "export_file_name_deluge" : target == 1 ? "export_file_name_quantum"
                                                                                   : "export_file_name_prophetx");
    }
}
