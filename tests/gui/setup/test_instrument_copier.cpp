// The instrument copier on its own: the program list, the names from the text
// file, the preview and the projects it makes.
#include "InstrumentCopierDialog.h"
#include "setup_fixture.h"

#include "kv_filesystem.h"
#include "kv_projectfile.h"
#include "kv_screenshot.h"
#include "kv_test_support.h"
#include "kv_util.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <fcntl.h>
#include <vector>

namespace {

// Runs the instrument copier dialog against a model that holds one template project, and checks
// both the preview text and the projects made from it. A test calls open() first, because the
// other helpers look up widgets in the current dialog. It then writes a names file, chooses it
// through the prompt double and sets the program numbers. preview() has to follow each change of
// input, since it is what enables OK, and OK then adds the copies to the model behind the
// template.
class Copier : public SetupTest {
protected:
    // The template: project "Synth" with two layers sending program 5.
    Copier()
    {
        // This becomes project 0, and the copies are appended after it, so copy number i is found
        // at index i + 1 when i counts from 0.
        EXPECT_FALSE(model.addProject().failed);
        KVutil_copyText(model.currentProjectForEdit()->name, "Synth");
        for (const char* name : {"Soft", "Hard"}) {
            EXPECT_FALSE(model.addMultisample(true).failed);
            KVmsl* layer = model.currentMultisampleForEdit();
            KVutil_copyText(layer->name, name);
            // Programs are stored from 0, so 4 is program 5. The tests compare against it later to
            // see that the template kept its own program.
            layer->MIDIoutProgram = 4;
            layer->MIDIoutProgram_active = 1;
            // Has nothing to do with programs; it shows that a copy takes over the layer's other
            // settings.
            layer->KBrangeIn = 36;
        }
    }
    InstrumentCopierDialog* open()
    {
        // A second call replaces the dialog with a new one, which starts again from the model's
        // present state.
        dialog = std::make_unique<InstrumentCopierDialog>(&model);
        dialog->show();
        return dialog.get();
    }
    template <typename W>
    W* widget(const char* name) const
    {
        return kvChild<W>(dialog.get(), name);
    }
    // Writes the bytes unchanged, so a test can choose its own line ends and encoding. The file
    // name is fixed, so a second call in one test overwrites the first list.
    QString names(const QByteArray& lines)
    {
        const QString path = folder("Lists") + "/names.txt";
        EXPECT_TRUE(kvWriteFile(path.toStdString(), lines));
        return path;
    }
    void useFile(const QString& path)
    {
        // Queued first, because the click opens the chooser and takes the answer.
        prompts.choose(path);
        widget<QPushButton>("pushButton_browse")->click();
    }
    // setText does not go through the checks made on typed text, so the parser gets exactly this
    // string.
    void setNumbers(const QString& text) { widget<QLineEdit>("lineEdit_numbersToProcess")->setText(text); }
    std::vector<unsigned> parse(const QString& text)
    {
        setNumbers(text);
        const QVector<unsigned> numbers = dialog->parseProgramNumbers();
        return std::vector<unsigned>(numbers.begin(), numbers.end());
    }
    // Besides returning the text, the click decides whether OK is enabled.
    QString preview()
    {
        widget<QPushButton>("pushButton_preview")->click();
        return widget<QPlainTextEdit>("plainTextEdit_preview")->toPlainText();
    }
    bool okEnabled() { return widget<QPushButton>("pushButton_ok")->isEnabled(); }

    // A member of the derived class, so it is destroyed before the model it points to, which
    // belongs to the base class.
    std::unique_ptr<InstrumentCopierDialog> dialog;
};

} // namespace

TEST_F(Copier, ProgramNumbers)
{
    open();
    const std::vector<unsigned> oneTo128 = [] {
        std::vector<unsigned> all;
        for (unsigned p = 1; p <= 128; ++p)
            all.push_back(p);
        return all;
    }();
    // A malformed part gives nothing, and duplicates are kept in order. A range is cut at 128, so
    // "126-200" gives 126, 127 and 128, but single numbers pass unchecked, so "0,129" gives both;
    // the preview drops those later. 4000000000 still fits in 32 unsigned bits, while 99999999999
    // does not.
    struct Case {
        const char* text;
        std::vector<unsigned> numbers;
    } cases[] = {
        {"1-5,8,10-12", {1, 2, 3, 4, 5, 8, 10, 11, 12}},
        {"3,3", {3, 3}},
        {"5-3", {}},
        {"1-2-3", {}},
        {"-5", {}},
        {",,", {}},
        {"", {}},
        {"0,129", {0, 129}},
        {"126-200", {126, 127, 128}},
        {"1-4000000000", oneTo128},  // stops at 128 at once
        {"99999999999", {}},         // beyond the numbers: nothing, never wrapped
        {"1-128", oneTo128},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.text), c.numbers) << c.text;
    // Only digits, ranges and commas can be typed.
    auto* field = widget<QLineEdit>("lineEdit_numbersToProcess");
    // The field still holds the last case's text, and typed keys would be added to it.
    field->clear();
    // The semicolon, the letters and the space are dropped one by one, and the keys around them
    // still arrive.
    QTest::keyClicks(field, "1-3;a,7 x");
    EXPECT_EQ(field->text(), "1-3,7");
}

TEST_F(Copier, FormAndTitle)
{
    open();
    EXPECT_EQ(dialog->windowTitle(), "Instrument Copier (Template: Synth)");
    EXPECT_EQ(widget<QLineEdit>("lineEdit_numbersToProcess")->text(), "1-128");
    // "<#i#>" becomes the program number in three digits and "<#n#>" the program's line from the
    // file, as in "NonamePrj 001 Piano".
    EXPECT_EQ(widget<QLineEdit>("lineEdit_name")->text(), "NonamePrj <#i#> <#n#>");
    EXPECT_TRUE(widget<QLineEdit>("lineEdit_textFile")->isReadOnly());
    EXPECT_TRUE(widget<QPlainTextEdit>("plainTextEdit_preview")->isReadOnly());
    EXPECT_FALSE(okEnabled()) << "nothing can be made before a preview";
    ASSERT_FALSE(model.removeProject().failed);
    // With the template removed no project is current, and the title loses its suffix.
    open();
    EXPECT_EQ(dialog->windowTitle(), "Instrument Copier");
}

TEST_F(Copier, NamesFromAFileWithAnEmptyLineASlashAndAnOverlongName)
{
    const QByteArray longName(200, 'x');
    const QString file = names("Piano\nStrings/Pad\n\n  Brass  \n" + longName + "\nOrgan\r\nChoir\n");
    open();
    useFile(file);
    ASSERT_EQ(prompts.choosers.size(), 1);
    EXPECT_EQ(prompts.choosers[0].caption, "Select Text File");
    EXPECT_EQ(prompts.choosers[0].filter, "(*.txt)");
    EXPECT_EQ(widget<QLineEdit>("lineEdit_textFile")->text(), file);

    // All 128 programs are accounted for: 5 are made, and 003, 005 and the 121 programs from 008
    // to 128 are skipped. Neighbours with the same reason share one line. A skipped program leaves
    // a gap in the numbers instead of moving the later names up.
    EXPECT_EQ(preview(), "5 project(s):\n\n"
                         "NonamePrj 001 Piano\n"
                         "NonamePrj 002 Strings/Pad\n"
                         "NonamePrj 004 Brass\n"
                         "NonamePrj 006 Organ\n"
                         "NonamePrj 007 Choir\n"
                         "\n"
                         "123 program(s) skipped:\n\n"
                         "Program 003: the line is empty\n"
                         "Program 005: the project name is too long\n"
                         "Programs 008-128: no line in the file\n");
    // Nothing is made until the user confirms with OK.
    EXPECT_EQ(model.projectCount(), 1);
    EXPECT_TRUE(okEnabled());
    // A changed input needs a new preview.
    setNumbers("1-7");
    EXPECT_FALSE(okEnabled());
    // Without a current preview the call is refused and makes nothing, even when it does not come
    // from the OK button.
    EXPECT_FALSE(dialog->processPrograms(false));
    EXPECT_EQ(model.projectCount(), 1);
    preview();
    ASSERT_TRUE(okEnabled());
    widget<QPushButton>("pushButton_ok")->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);

    // The stored program is the number in the name minus one, so "004" sends 3.
    const struct {
        const char* name;
        int program;
    } made[] = {{"NonamePrj 001 Piano", 0}, {"NonamePrj 002 Strings/Pad", 1}, {"NonamePrj 004 Brass", 3},
                {"NonamePrj 006 Organ", 5}, {"NonamePrj 007 Choir", 6}};
    ASSERT_EQ(model.projectCount(), 6);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(made[i].name);
        // Index 0 is the template.
        const KVprj* copy = model.project(i + 1);
        EXPECT_STREQ(copy->name, made[i].name);
        ASSERT_EQ(copy->multisampleCount, 2);
        for (int m = 0; m < 2; ++m) {
            EXPECT_EQ(copy->multisamples[m].MIDIoutProgram, made[i].program);
            EXPECT_EQ(copy->multisamples[m].MIDIoutProgram_active, 1);
            EXPECT_EQ(copy->multisamples[m].KBrangeIn, 36);
        }
        EXPECT_STREQ(copy->folder, "") << "a copy has no folder of its own";
    }
    // The template is untouched; the last copy is current.
    EXPECT_EQ(model.project(0)->multisamples[0].MIDIoutProgram, 4);
    EXPECT_EQ(model.currentProjectIndex(), 5);
    EXPECT_EQ(model.selectionLevel(), 1);

    // The name with "/" is saved inside the chosen folder, with "_" in its file name.
    const QString target = folder("Saved");
    char message[KV_MSG_SIZE] = {};
    // Project 2 is the second copy, the one with "/" in its name. saveAs takes the folder with
    // backslashes.
    ASSERT_EQ(KVprj_saveAs(model.projectForEdit(2), KVutil_toBackslashPath(target).toUtf8().constData(),
                           "NonamePrj 002 Strings/Pad", message),
              1)
        << message;
    EXPECT_TRUE(QFileInfo::exists(target + "/NonamePrj 002 Strings_Pad.KVprj"));
    // The replacement is for the file name alone; the project keeps its "/".
    EXPECT_STREQ(model.project(2)->name, "NonamePrj 002 Strings/Pad");
}

TEST_F(Copier, ProgramsWithoutNames)
{
    open();
    useFile(names("Piano 1\n  Strings  \nBrass\n"));
    // Program 5 has no line: a copy named "NonamePrj 005 " is not made.
    setNumbers("1-3,5");
    EXPECT_EQ(preview(), "3 project(s):\n\nNonamePrj 001 Piano 1\nNonamePrj 002 Strings\nNonamePrj 003 Brass\n\n"
                         "1 program(s) skipped:\n\nProgram 005: no line in the file\n");
    // Programs outside 1..128 are passed over silently.
    setNumbers("0,129,130-140");
    // The skipped section is missing altogether, so these numbers are not even counted. With no
    // project to make, OK stays off.
    EXPECT_EQ(preview(), "0 project(s):\n\n");
    EXPECT_FALSE(okEnabled());
    // A template without "<#n#>" needs no names; every copy has the same name.
    setNumbers("2,9");
    widget<QLineEdit>("lineEdit_name")->setText("Bank A");
    EXPECT_EQ(preview(), "2 project(s):\n\nBank A\nBank A\n");
    widget<QPushButton>("pushButton_ok")->click();
    ASSERT_EQ(model.projectCount(), 3);
    EXPECT_STREQ(model.project(1)->name, "Bank A");
    // Program 9 is stored as 8, and the second layer is changed as well as the first.
    EXPECT_EQ(model.project(2)->multisamples[1].MIDIoutProgram, 8);
}

TEST_F(Copier, TheFileCannotBeRead)
{
    open();
    EXPECT_EQ(preview(),
              "No text file chosen: choose a text file with one program name per line to preview the copies.");
    EXPECT_FALSE(okEnabled());
    // Sets the path without the chooser. The folder exists, so the missing file is the one cause
    // left.
    dialog->setTextFile(folder("Lists") + "/missing.txt");
    EXPECT_EQ(preview(), "Error: the text file " + folder("Lists") + "/missing.txt cannot be read: No such file or directory");
    EXPECT_FALSE(dialog->processPrograms(false));
    // A failed run leaves the dialog open, so the user can choose another file.
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(model.projectCount(), 1);
}

// A names file that another program holds a lease on is refused at once,
// with its cause, and read once the holder gave it back. The holder gives it
// back only when told, after the preview: a preview that waited for it would
// wait the kernel's whole lease-break time and then show the names.
TEST_F(Copier, ANamesFileAnotherProgramHoldsIsRefusedAtOnceWithItsCause)
{
    open();
    const QString path = names("Zither\n");
    useFile(path);
    setNumbers("1");
    // With the name alone as the template, the preview shows just the line read from the file.
    widget<QLineEdit>("lineEdit_name")->setText("<#n#>");
    // A write lease is granted only while nobody else has the file open, so the dialog must not
    // have kept it open after it was chosen.
    KVleaseHolder holder(path.toStdString(), F_WRLCK, "", true);
    ASSERT_TRUE(holder.holding());
    EXPECT_EQ(preview(), "Error: the text file " + path + " cannot be read: " + KV_HELD_BY_ANOTHER_PROGRAM);
    EXPECT_FALSE(okEnabled());
    holder.writeBack();
    EXPECT_TRUE(holder.gaveBack());
    // The same dialog reads the file again for each preview, so the earlier refusal does not
    // stick.
    EXPECT_EQ(preview(), "1 project(s):\n\nZither\n");
}

TEST_F(Copier, LinesThatAreNoNames)
{
    // Latin-1 text, a line far beyond any name, and names that cannot be
    // file names.
    QByteArray bytes = "Cl\xe9mentine\n";
    // Refused as a name, with a different message from the 200 letters in the test above, which
    // are refused as part of a project name.
    bytes += QByteArray(5000, 'y') + "\n";
    bytes += "..\n";
    bytes += "Zither\n";
    open();
    useFile(names(bytes));
    setNumbers("1-4");
    widget<QLineEdit>("lineEdit_name")->setText("<#n#>");
    EXPECT_EQ(preview(), QString::fromUtf8("2 project(s):\n\nClémentine\nZither\n\n2 program(s) skipped:\n\n"
                                           "Program 002: the name is too long\n"
                                           "Program 003: the project name cannot be used as a file name\n"));
}

TEST_F(Copier, AtTheProjectLimit)
{
    // 126 more projects: room for one copy only.
    for (int i = 0; i < 126; ++i)
        ASSERT_FALSE(model.addProject().failed);
    // The copier's template is the current project, so "Synth" has to be selected again after the
    // additions.
    model.selectProject(0, true);
    open();
    useFile(names("A\nB\nC\n"));
    setNumbers("1-3");
    // 1 + 126 projects leave one place below 128. Program 001 takes it, and the other two are
    // reported together.
    EXPECT_EQ(preview(), "1 project(s):\n\nNonamePrj 001 A\n\n2 program(s) skipped:\n\n"
                         "Programs 002-003: no room: at most 128 projects can be loaded\n");
    widget<QPushButton>("pushButton_ok")->click();
    EXPECT_EQ(model.projectCount(), 128);
    EXPECT_STREQ(model.currentProject()->name, "NonamePrj 001 A");
    // The limit is reported in the preview and not in a message box.
    EXPECT_TRUE(prompts.messages.isEmpty());
}

TEST_F(Copier, Screenshot)
{
    open();
    useFile(names("Piano\nStrings/Pad\n\nBrass\n" + QByteArray(200, 'x') + "\nOrgan\nChoir\n"));
    setNumbers("1-10");
    // From here on this variable hides the helper names(), so the file has to be written before
    // it.
    const QString names = preview();
    const QImage shot = kvGrab(dialog.get());
    kvSaveImage(shot, "instrument_copier");
    // The preview lists the projects and is drawn.
    EXPECT_TRUE(names.startsWith("5 project(s):")) << names.toStdString();
    EXPECT_TRUE(names.contains("Strings/Pad")) << names.toStdString();
    EXPECT_GT(kvInkIn(shot, dialog.get(), widget<QPlainTextEdit>("plainTextEdit_preview")->viewport()), 40);
    EXPECT_GT(kvInkIn(shot, dialog.get(), widget<QLineEdit>("lineEdit_numbersToProcess")), 10);
}
