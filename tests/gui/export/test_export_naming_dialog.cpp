// The naming dialog of the WAV and AIFF sets: defaults, the folder, the
// preview, and the warnings about templates that may give two key samples the
// same name.
#include "export_command_fixture.h"

#include <QPlainTextEdit>

namespace {

// Drives the naming dialog by finding its widgets by object name, clicking them and comparing the
// name template, folder, preview text and dialog result. Message boxes and folder choosers go to
// the fixture's prompts object: a test queues a folder with choose() or a button with answer()
// before the click that asks, and reads what was asked from messages and choosers afterwards. The
// message list lasts for the whole test, so it is cleared before a new count. The helpers follow
// findChild's pointer directly, so an object name changed in the dialog must change here too.
struct Naming {
    ExportNamingDialog dialog;
    explicit Naming(KestrelvaneModel* model) : dialog(model) {}
    QLineEdit* scheme() { return dialog.findChild<QLineEdit*>("lineEdit_namingScheme"); }
    QLineEdit* folder() { return dialog.findChild<QLineEdit*>("lineEdit_destinationFolder"); }
    void click(const char* button) { dialog.findChild<QPushButton*>(button)->click(); }
    QString preview() { return dialog.findChild<QPlainTextEdit*>("plainTextEdit")->toPlainText(); }
};

} // namespace

using ExportNamingTest = ExportCommandTest;

TEST_F(ExportNamingTest, DefaultsAndTheFolderFromBrowse)
{
    Naming n(&model);
    EXPECT_EQ(n.dialog.nameTemplate(), "<#prj#>-<#msi#>-<#ms#>-<#mn#>-<#kn#>-<#n#>");
    EXPECT_EQ(n.dialog.size(), QSize(487, 386));
    n.click("pushButton_shortDefault");
    EXPECT_EQ(n.dialog.nameTemplate(), "noname-<#msi#>-<#mn#>");
    n.click("pushButton_longDefault");
    EXPECT_EQ(n.dialog.nameTemplate(), "<#prj#>-<#msi#>-<#ms#>-<#mn#>-<#kn#>-<#n#>");
    EXPECT_TRUE(n.folder()->isReadOnly());

    prompts.choose(QString::fromStdString(out));
    n.click("pushButton_browse");
    ASSERT_EQ(prompts.choosers.size(), 1);
    EXPECT_EQ(prompts.choosers[0].kind, Prompt::ChooserKind::ExistingFolder);
    EXPECT_EQ(prompts.choosers[0].caption, "Select Export Directory");
    EXPECT_EQ(prompts.choosers[0].folder, "");
    EXPECT_EQ(n.dialog.exportDirectory(), QString::fromStdString(out)) << "shown with slashes";
    n.click("pushButton_browse"); // cancelled: the folder stays
    EXPECT_EQ(n.dialog.exportDirectory(), QString::fromStdString(out));

    // No answer is queued here. The long default holds <#mn#>, <#n#>, <#ms#> and <#msi#>, so
    // neither the key check nor the layer check has a reason to ask.
    n.click("pushButton_export");
    EXPECT_EQ(n.dialog.result(), QDialog::Accepted) << "the long default raises no warning";
    EXPECT_TRUE(prompts.messages.isEmpty());
}

TEST_F(ExportNamingTest, TemplatesThatMayRepeatNamesAskFirst)
{
    // A key warning is expected when the scheme has neither <#mn#> nor <#n#>, a layer warning when
    // it has neither <#ms#> nor <#msi#>; one tag of each pair is enough.
    struct Case {
        const char* scheme;
        bool keyWarning;
        bool layerWarning;
    };
    // <#kn#> does not count as a key tag, so the second row warns twice; <#MN#> does not count
    // either, because tags are matched by case.
    const Case cases[] = {
        {"noname-<#msi#>-<#mn#>", false, false},
        {"<#prj#><#kn#>", true, true},
        {"<#ms#><#n#>", false, false},
        {"<#MN#><#ms#>", true, false},
        {"<#msi#>-<#n#>", false, false},
        {"<#prj#>-<#mn#>", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scheme);
        for (QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
            Naming n(&model);
            prompts.messages.clear();
            prompts.choose(QString::fromStdString(out));
            n.click("pushButton_browse");
            n.scheme()->setText(c.scheme);
            prompts.answer(answer);
            n.click("pushButton_export");
            if (!c.keyWarning && !c.layerWarning) {
                EXPECT_TRUE(prompts.messages.isEmpty());
                EXPECT_EQ(n.dialog.result(), QDialog::Accepted);
                // The queued answer was not used; left in place it could answer the question of a
                // later row. No second round is needed, as nothing was asked.
                prompts.buttonAnswers.clear();
                break;
            }
            // Both warnings share one box: <#prj#><#kn#> gives the key text, the layer text and
            // the closing question in a single message.
            ASSERT_EQ(prompts.messages.size(), 1);
            const Prompt::Message& m = prompts.messages[0];
            EXPECT_EQ(m.kind, Prompt::Kind::Question);
            EXPECT_EQ(m.title, "Continue?");
            const QString key = "WARNING: The naming scheme does not contain \"<#mn#>\" or \"<#n#>\". This might "
                                "result in name conflicts.\r\n\r\n";
            const QString layer = "WARNING: the AIFF - Name does not contain the name (\"<#ms#>\") or the index "
                                  "(\"<#msi#>\")of the Multi-Sample(s).  This might result in name conflicts.\r\n"
                                  "Add \"<#ms#>\") and/or \"<#msi#>\" if the Project has more than one Multi-Sample."
                                  "\r\n\r\n";
            EXPECT_EQ(m.text, (c.keyWarning ? key : QString()) + (c.layerWarning ? layer : QString()) +
                                  "Do you want to continue anyhow?");
            EXPECT_EQ(n.dialog.result(), answer == QMessageBox::Yes ? QDialog::Accepted : QDialog::Rejected);
        }
    }
}

TEST_F(ExportNamingTest, AFolderIsNeededFirstAndAProjectWithSomethingToExport)
{
    Naming n(&model);
    n.scheme()->setText("<#prj#>"); // would warn, but the folder comes first
    n.click("pushButton_export");
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].title, "Info");
    EXPECT_EQ(prompts.messages[0].text, "Please enter a valid export directory!");
    prompts.choose(data.localPath("gone").c_str());
    n.click("pushButton_browse");
    n.click("pushButton_export");
    EXPECT_EQ(prompts.messages.size(), 2) << "a folder that does not exist";
    EXPECT_NE(n.dialog.result(), QDialog::Accepted);

    // Without takes there is nothing to export: Preview and Export say so.
    for (int m = 0; m < 2; ++m)
        for (int k : {48, 60, 72})
            KVutil_removeFile(KVkey_samplePath(k, project, project->multisamples[m].name).c_str());
    // The takes went after the dialog was built, so the clicks themselves must find them gone. The
    // folder chosen next exists and gets Export past its folder check.
    prompts.messages.clear();
    prompts.choose(QString::fromStdString(out));
    n.click("pushButton_browse");
    n.click("pushButton_preview");
    n.click("pushButton_export");
    // One box per click. The scheme still has neither a key nor a layer tag, yet no question
    // comes: the check for something to export stands before it.
    ASSERT_EQ(prompts.messages.size(), 2);
    for (const Prompt::Message& m : prompts.messages) {
        EXPECT_EQ(m.kind, Prompt::Kind::Information);
        EXPECT_EQ(m.title, "Export Error");
        EXPECT_EQ(m.text, "There is nothing to export.");
    }
    EXPECT_TRUE(n.preview().isEmpty());
    EXPECT_NE(n.dialog.result(), QDialog::Accepted);
}

TEST_F(ExportNamingTest, PreviewListsTheNamesOfLayersMappedByVelocity)
{
    Naming n(&model);
    n.scheme()->setText("<#ms#>-<#mn#>-<#n#>/<#kn#>");
    n.click("pushButton_preview");
    // For Soft and key 48 the tags give Soft, 048, c2 and Noname, and the slash turns into an
    // underscore: Soft-048-c2_Noname. Layers follow project order, keys rise within each.
    EXPECT_EQ(n.preview(), "Soft-048-c2_Noname\nSoft-060-c3_Noname\nSoft-072-c4_Noname\n"
                           "Hard-048-c2_Noname\nHard-060-c3_Noname\nHard-072-c4_Noname")
        << "a slash cannot stand in a file name";
    // Two exclusions at once: the deselected key drops Soft-060, and the changed mapTo drops the
    // whole Hard layer.
    project->multisamples[0].keys[60].selected = 0;
    project->multisamples[1].mappingsettings.mapTo = 2;
    n.click("pushButton_preview");
    EXPECT_EQ(n.preview(), "Soft-048-c2_Noname\nSoft-072-c4_Noname");
    project->multisamples[0].mappingsettings.mapTo = 2;
    n.click("pushButton_preview");
    EXPECT_TRUE(n.preview().isEmpty());
    // With no layer left the old list is cleared but no box appears, unlike the case of missing
    // takes above.
    EXPECT_TRUE(prompts.messages.isEmpty());
}
