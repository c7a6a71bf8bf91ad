// The project wizard on its own: which page follows which, what each page
// starts with, what it refuses, and the answers it gives.
#include "ProjectWizard.h"
#include "setup_fixture.h"
#include "wizard_driver.h"

#include "kv_prefs.h"
#include "kv_projects.h"
#include "kv_screenshot.h"
#include "kv_util.h"

#include <QLabel>

#include <vector>

namespace {

// Walks the project wizard by clicking its own Next, Back, Finish and Cancel buttons, then
// compares the current page, the widgets on it and result() with what is expected. A test sets
// g_prefs, the model or the data folder first, then calls open(), because the other helpers use
// the wizard it creates. Pages are left either with next() as they stand or through
// kvAnswerWizardPage, which fills them from a KVwizardAnswers. Messages and folder choosers
// collect in prompts, which outlives the single wizard, so a test that counts messages clears the
// list before the step it checks.
class Wizard : public SetupTest {
protected:
    // The settings' data path exists, so page 3 lets the user on.
    Wizard() { QDir().mkpath(QString::fromStdString(data.path()) + "/Data"); }

    // Shows the wizard on its start page.
    ProjectWizard* open()
    {
        // Calling open() again within a test replaces the wizard: the new one is built first, then
        // the old one is deleted. Widget pointers fetched from the old wizard dangle after that.
        // The fixture keeps ownership, and callers only borrow the returned pointer.
        wizard = std::make_unique<ProjectWizard>();
        wizard->show();
        return wizard.get();
    }
    // A click reports nothing back: a page that refuses simply stays, and a disabled button
    // ignores the click. Callers therefore check currentId() or prompts afterwards.
    void next() { wizard->button(QWizard::NextButton)->click(); }
    void back() { wizard->button(QWizard::BackButton)->click(); }
    // Next until the page is reached (answers unchanged).
    void nextTo(int id)
    {
        // The limit ends the loop when a page refuses to let go, which would otherwise hang the
        // test. Page ids run from 0 to 15, so 20 clicks are more than the longest way needs.
        for (int i = 0; i < 20 && wizard->currentId() != id; ++i)
            next();
        // A failed ASSERT leaves only this helper, not the test that called it, so the test's next
        // lines still run on the wrong page.
        ASSERT_EQ(wizard->currentId(), id);
    }
    template <typename W>
    W* widget(const char* name) const
    {
        // Only the page now showing is searched, so the wizard has to be on the right page first.
        // A name that is not on it gives null, and a pointer kept from an earlier page still
        // refers to that page's widget.
        return wizard->currentPage()->findChild<W*>(name);
    }

    std::unique_ptr<ProjectWizard> wizard;
};

// One recording mode with or without auto loop, and the route it must take. The route is checked
// forwards, backwards and forwards again up to Finish.
struct Flow {
    const char* what;
    KVwizardAnswers::Mode mode;
    // Looping adds pages 13 and 14 between 12 and 15 and changes nothing else in the route.
    bool autoLoop;
    // The pages in order: Next leads to the one after, Back to the one
    // before, and only the last one finishes.
    std::vector<int> pages;
};

// Compared with the automatic route, semi-automatic leaves out 6 and 7, and plug-in leaves out 4
// and 6 but keeps 7. A new page or a changed order has to be entered in each route it touches.
const Flow kFlows[] = {
    {"automatic", KVwizardAnswers::Automatic, false, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15}},
    {"automatic, looped", KVwizardAnswers::Automatic, true, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
    {"semi-automatic", KVwizardAnswers::SemiAutomatic, false, {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 15}},
    {"semi-automatic, looped", KVwizardAnswers::SemiAutomatic, true,
     {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 14, 15}},
    {"plug-in", KVwizardAnswers::Plugin, false, {0, 1, 2, 3, 5, 7, 8, 9, 10, 11, 12, 15}},
    {"plug-in, looped", KVwizardAnswers::Plugin, true, {0, 1, 2, 3, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
};

} // namespace

TEST_F(Wizard, PageFlowPerRecordingMode)
{
    for (const Flow& flow : kFlows) {
        SCOPED_TRACE(flow.what);
        open();
        KVwizardAnswers answers;
        answers.mode = flow.mode;
        answers.autoLoop = flow.autoLoop;
        const std::vector<int>& pages = flow.pages;
        for (size_t i = 0; i < pages.size(); ++i) {
            // An ASSERT, because once the wizard is on another page than the table says, the
            // answers that follow would go to the wrong page.
            ASSERT_EQ(wizard->currentId(), pages[i]) << "step " << i;
            const bool last = i + 1 == pages.size();
            // Next leads to pages[i + 1] (checked on arrival); the last has none.
            if (last) {
                // -1 is how a QWizardPage says that no page follows; QWizard then offers Finish in
                // place of Next.
                EXPECT_EQ(wizard->currentPage()->nextId(), -1);
            }
            // isVisible() is true only for a button whose window is shown as well, so this relies
            // on open() having called show().
            EXPECT_EQ(wizard->button(QWizard::FinishButton)->isVisible(), last) << "page " << pages[i];
            EXPECT_EQ(wizard->button(QWizard::NextButton)->isVisible(), !last) << "page " << pages[i];
            EXPECT_EQ(wizard->button(QWizard::BackButton)->isEnabled(), i > 0) << "page " << pages[i];
            // The last page is not answered yet: that would press Finish and close the wizard
            // before the way back could be tried.
            if (!last)
                kvAnswerWizardPage(wizard.get(), answers, &prompts);
        }
        // Back retraces the same pages.
        for (size_t i = pages.size() - 1; i > 0; --i) {
            // Back has to follow the pages really visited, not the ids. In the semi-automatic
            // route, Back on page 8 must lead to 5, not 7. The loop stops at i = 1, which leaves
            // the wizard on page 0 for the second run.
            back();
            ASSERT_EQ(wizard->currentId(), pages[i - 1]);
        }
        // And Finish on the last page accepts.
        for (size_t i = 0; i < pages.size(); ++i)
            kvAnswerWizardPage(wizard.get(), answers, &prompts);
        EXPECT_FALSE(wizard->isVisible());
        // ProjectWizard has its own result() that returns the answers and hides the dialog's, so
        // the accepted or rejected code needs the QDialog:: prefix.
        EXPECT_EQ(wizard->QDialog::result(), QDialog::Accepted);
        // No messages were cleared on the way, so this also covers the routes already run: none of
        // their pages refused an answer.
        EXPECT_TRUE(prompts.messages.isEmpty());
    }
}

TEST_F(Wizard, WindowAndPages)
{
    open();
    EXPECT_EQ(wizard->windowTitle(), "Project Wizard");
    // The form's size at least; more where this platform's font needs it.
    EXPECT_GE(wizard->width(), 500);
    EXPECT_GE(wizard->height(), 390);
    // Equal minimum and maximum sizes are what keeps the user from resizing the window.
    EXPECT_EQ(wizard->minimumSize(), wizard->maximumSize());
    EXPECT_EQ(wizard->wizardStyle(), QWizard::ModernStyle);
    EXPECT_FALSE(wizard->testOption(QWizard::HaveHelpButton));
    EXPECT_FALSE(wizard->windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_EQ(wizard->pageIds().size(), 16);
    // Every page fits: in a font wider than the design's, the window widens
    // (once, fixed again) instead of cutting off a radio button's text, and
    // grows where a page needs more height.
    KVwizardAnswers answers;
    // Only the automatic route with looping passes through all ids from 0 to 15 without a gap,
    // which is why the loop below can use id both as step and as expected page.
    answers.autoLoop = true;
    for (int id = 0; id < 16; ++id) {
        if (id > 0)
            kvAnswerWizardPage(wizard.get(), answers, &prompts);
        ASSERT_EQ(wizard->currentId(), id);
        EXPECT_LE(wizard->currentPage()->minimumSizeHint().width(), wizard->currentPage()->width()) << id;
        EXPECT_GE(wizard->width(), 500);
        EXPECT_GE(wizard->height(), 390);
        EXPECT_LE(wizard->currentPage()->minimumSizeHint().height(), wizard->currentPage()->height()) << id;
        EXPECT_EQ(wizard->minimumSize(), wizard->maximumSize());
    }
    const char* titles[] = {"Introduction", "Recording Mode", "Project Name", "Project's Data Path",
                            "Audio In Device", "Sample Format", "MIDI Out Devices", "MIDI Out Settings",
                            "Sampling Range", "Velocity Layers", "Key Step", "Recording Length", "Auto Loop",
                            "Auto Loop", "Auto Loop", "Project Configuration Completed"};
    for (int id = 0; id < 16; ++id)
        EXPECT_EQ(wizard->page(id)->title(), titles[id]) << id;
    // The introduction names the menu the preferences are in.
    const QLabel* intro = wizard->page(0)->findChild<QLabel*>();
    ASSERT_NE(intro, nullptr);
    EXPECT_TRUE(intro->text().contains("disable the wizard at startup in the Preferences (Extras menu). <br>"))
        << intro->text().toStdString();
}

TEST_F(Wizard, SkippedPagesLeaveTheirDefaults)
{
    // Expected results per mode when the pages are answered with the defaults. A skipped audio
    // page gives an empty device and -1 for the row and both channels. A program of 0 means page 7
    // was never entered; the modes that pass it end up with 1.
    struct Case {
        const char* what;
        KVwizardAnswers::Mode mode;
        QString audioInDevice;
        int row, left, right;
        QString midiOutDevice;
        int channel, program;
        bool automatic, plugin;
    } cases[] = {
        // Semi-automatic: no MIDI pages; page 7's boxes as built.
        {"semi-automatic", KVwizardAnswers::SemiAutomatic, "Card A", 0, 2, 2, "", 1, 0, false, false},
        // Plug-in: no audio input and no MIDI device page, but channel and program.
        {"plug-in", KVwizardAnswers::Plugin, "", -1, -1, -1, "", 1, 1, false, true},
        {"automatic", KVwizardAnswers::Automatic, "Card A", 0, 2, 2, "Synth Port", 1, 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open();
        KVwizardAnswers answers;
        answers.mode = c.mode;
        kvAnswerWizard(wizard.get(), answers, &prompts);
        ASSERT_EQ(wizard->QDialog::result(), QDialog::Accepted);
        const ProjectWizardResult r = wizard->result();
        EXPECT_EQ(r.audioInDevice, c.audioInDevice);
        EXPECT_EQ(r.audioInDeviceRow, c.row);
        EXPECT_EQ(r.audioInChannelLeft, c.left);
        EXPECT_EQ(r.audioInChannelRight, c.right);
        EXPECT_EQ(r.midiOutDevice, c.midiOutDevice);
        EXPECT_EQ(r.midiOutChannel, c.channel);
        EXPECT_EQ(r.midiOutProgram, c.program);
        EXPECT_EQ(r.automaticRecording, c.automatic);
        EXPECT_EQ(r.pluginRecording, c.plugin);
        // The rest from the settings' defaults and the pages' built-in choices.
        EXPECT_EQ(r.name, "MyProject");
        EXPECT_EQ(r.dataPath, QString::fromStdString(data.path()) + "/Data");
        EXPECT_EQ(r.sampleFormat, "44.1KHz, Stereo, 16bit");
        // Page 8 sets 61 keys when it is entered; a wizard read before that reports 37, as
        // ResultBeforeAnyAnswer checks.
        EXPECT_EQ(r.keyCount, 61);
        EXPECT_EQ(r.velocityLayers, 1);
        EXPECT_EQ(r.keyStep, 6);
        EXPECT_FLOAT_EQ(r.noteLength, 2.5f);
        EXPECT_FLOAT_EQ(r.releaseLength, 0.0f);
        EXPECT_FALSE(r.autoLoop);
        EXPECT_EQ(r.loopTemplate, 1);
        EXPECT_EQ(r.loopStartPercent, 50);
    }
}

TEST_F(Wizard, ResultBeforeAnyAnswer)
{
    // Read at once: the start page only ran, nothing was entered.
    open();
    const ProjectWizardResult r = wizard->result();
    EXPECT_EQ(r.audioInDevice, "");
    EXPECT_EQ(r.audioInDeviceRow, -1);
    EXPECT_EQ(r.sampleFormat, "");
    // 37 is the choice the page is built with. The device and format are still empty for the same
    // reason: their pages have not been entered.
    EXPECT_EQ(r.keyCount, 37);
    EXPECT_TRUE(r.automaticRecording);
}

TEST_F(Wizard, NamePageRefusals)
{
    // The name check needs a project to collide with. The ASSERT guards the next line, which
    // writes through currentProjectForEdit().
    ASSERT_FALSE(model.addProject().failed);
    KVutil_copyText(model.currentProjectForEdit()->name, "Grand Piano");
    open();
    nextTo(2);
    EXPECT_EQ(widget<QLineEdit>("lineEdit_projectName")->text(), "MyProject");
    // The two runs of "x" sit on either side of the length limit: 47 characters pass, 48 are
    // refused. "grand PIANO" shows that the comparison with "Grand Piano" ignores case.
    struct Case {
        QString typed;
        const char* refusal;  // null: accepted
    } cases[] = {
        {"", "Please enter a project name."},
        {"grand PIANO", "A project with that name already exists. Please enter a different name."},
        {QString(48, 'x'), "Filename/Projectname is too long!"},
        {"..", nullptr /* set below */},
        {QString(47, 'x'), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        open();
        nextTo(2);
        widget<QLineEdit>("lineEdit_projectName")->setText(c.typed);
        prompts.messages.clear();
        next();
        // Has to come before the test of c.refusal: ".." carries a null there, which would
        // otherwise send it to the accepted branch. It is refused too, but only the presence of
        // some text is checked, not its wording.
        if (c.typed == "..") {
            EXPECT_EQ(wizard->currentId(), 2);
            ASSERT_EQ(prompts.messages.size(), 1);
            EXPECT_FALSE(prompts.messages[0].text.isEmpty());
            continue;
        }
        if (c.refusal) {
            EXPECT_EQ(wizard->currentId(), 2) << "the page must stay";
            EXPECT_EQ(widget<QLineEdit>("lineEdit_projectName")->text(), c.typed) << "what was typed stays";
            ASSERT_EQ(prompts.messages.size(), 1);
            EXPECT_EQ(prompts.messages[0].kind, Prompt::Kind::Critical);
            EXPECT_EQ(prompts.messages[0].title, "Error");
            EXPECT_EQ(prompts.messages[0].text, c.refusal);
        } else {
            EXPECT_EQ(wizard->currentId(), 3);
            EXPECT_TRUE(prompts.messages.isEmpty());
        }
    }
    // A "/" only becomes "_" in the file names: the name is taken as typed.
    open();
    nextTo(2);
    widget<QLineEdit>("lineEdit_projectName")->setText("Strings/Pad");
    next();
    EXPECT_EQ(wizard->currentId(), 3);
}

TEST_F(Wizard, DataPathPage)
{
    // Undoes what the fixture's constructor did, so that page 3 has a missing folder to refuse.
    QDir(QString::fromStdString(data.path()) + "/Data").removeRecursively();
    open();
    nextTo(3);
    auto* path = widget<QLineEdit>("lineEdit_dataPath");
    // The field cannot be typed into, so each later change of path goes through Browse and a
    // folder queued with prompts.choose().
    EXPECT_TRUE(path->isReadOnly());
    EXPECT_EQ(path->text(), QString::fromStdString(data.path()) + "/Data");

    // The settings' folder does not exist yet.
    next();
    EXPECT_EQ(wizard->currentId(), 3);
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].text, "This path does not exist. Please enter a valid path.");

    // Browse starts in the shown folder; a cancelled chooser changes nothing.
    widget<QPushButton>("pushButton_browse")->click();
    ASSERT_EQ(prompts.choosers.size(), 1);
    EXPECT_EQ(prompts.choosers[0].kind, Prompt::ChooserKind::ExistingFolder);
    EXPECT_EQ(prompts.choosers[0].caption, "Select Data Path");
    EXPECT_EQ(prompts.choosers[0].folder, path->text());
    EXPECT_EQ(path->text(), QString::fromStdString(data.path()) + "/Data");

    // A chosen folder that is deleted before Next is refused.
    const QString chosen = folder("Samples");
    prompts.choose(chosen);
    widget<QPushButton>("pushButton_browse")->click();
    EXPECT_EQ(path->text(), chosen);
    QDir(chosen).removeRecursively();
    // The first refusal is still in the list and has the same text, so without clearing it the
    // count below would be 2.
    prompts.messages.clear();
    next();
    EXPECT_EQ(wizard->currentId(), 3);
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].text, "This path does not exist. Please enter a valid path.");

    // A folder whose path does not fit the project record is refused too.
    QString deep = QString::fromStdString(data.path());
    // The length is counted in UTF-8 bytes, not characters. Each pass adds 27 bytes, so a data
    // path of 20 bytes grows to 263, then 290, and stops. Many short folder names are used because
    // file systems commonly limit a single name to 255 bytes.
    while (deep.toUtf8().size() < 270)
        deep += "/abcdefghijklmnopqrstuvwxyz";
    // The folder must really exist, or the page would refuse it as missing and the length check
    // would not be reached.
    ASSERT_TRUE(QDir().mkpath(deep));
    prompts.choose(deep);
    widget<QPushButton>("pushButton_browse")->click();
    prompts.messages.clear();
    next();
    EXPECT_EQ(wizard->currentId(), 3);
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].text, "Filepath is too long!");

    // The folder was deleted above, so it is made again. After three refusals on the same page, a
    // good path must still let the user on.
    QDir().mkpath(chosen);
    prompts.choose(chosen);
    widget<QPushButton>("pushButton_browse")->click();
    next();
    EXPECT_EQ(wizard->currentId(), 4);
    EXPECT_EQ(wizard->result().dataPath, chosen);
}

TEST_F(Wizard, PagesStartFromTheSettingsEachTime)
{
    // The settings are changed before open(), with values that differ from the defaults seen in
    // the other tests, so a page that ignored them would show.
    KVutil_copyText(g_prefs.AudioInDevice, "Card B");
    KVutil_copyText(g_prefs.MIDIoutDevice, "Synth Port");
    KVutil_copyText(g_prefs.AudioInFormat, "48KHz, Mono, 24bit");
    g_prefs.MIDIoutChannel = 9;
    g_prefs.MIDIoutProgram = 4;
    g_prefs.MIDIoutProgram_active = 1;
    g_prefs.stepSelectInterval = 3;
    g_prefs.recordsettings.notelength1 = 12.5;
    g_prefs.recordsettings.releaselength1 = 150.0; // beyond the box: clamped
    open();
    nextTo(4);
    auto* devices = widget<QListWidget>("listWidget_audioInDevice");
    EXPECT_EQ(devices->count(), 4);  // two cards, "-Vst Plugin-", "-No Audio In-"
    EXPECT_EQ(devices->currentItem()->text(), "Card B");
    auto* left = widget<QComboBox>("comboBox_leftChannel");
    EXPECT_EQ(left->count(), 3);
    EXPECT_EQ(left->currentText(), "Default");
    // Another device, then back and forward: the settings' device again.
    kvChooseListItem(devices, "Card A");
    left->setCurrentIndex(0);
    EXPECT_EQ(wizard->result().audioInDevice, "Card A");
    EXPECT_EQ(wizard->result().audioInChannelLeft, 0);
    // Back leads to page 3, and Next enters page 4 anew, which fills it from the settings again.
    // The choice of Card A and channel entry 0 is lost, and the left channel returns to entry 2,
    // "Default".
    back();
    next();
    EXPECT_EQ(wizard->result().audioInDevice, "Card B");
    EXPECT_EQ(wizard->result().audioInChannelLeft, 2);

    next();
    EXPECT_EQ(wizard->result().sampleFormat, "48KHz, Mono, 24bit");
    EXPECT_EQ(widget<QListWidget>("listWidget_choice")->count(), 28);
    next();
    EXPECT_EQ(wizard->result().midiOutDevice, "Synth Port");
    next();
    // The settings count from 0 and the page from 1: a stored channel 9 shows as 10, and a stored
    // program 4 shows as 5.
    EXPECT_EQ(widget<QSpinBox>("spinBox_midiOutChannel")->value(), 10);
    EXPECT_EQ(widget<QSpinBox>("spinBox_midiOutProgram")->value(), 5);
    next();
    // Always 61 keys, whatever was chosen before.
    kvClickRadio(wizard->currentPage(), "76 Keys");
    EXPECT_EQ(wizard->result().keyCount, 76);
    back();
    next();
    EXPECT_EQ(wizard->result().keyCount, 61);
    next();
    widget<QSpinBox>("spinBox_velocityLayers")->setValue(4);
    back();
    next();
    // The 4 set above does not survive leaving and entering the page: velocity layers start at 1
    // again, just as the key count returns to 61.
    EXPECT_EQ(widget<QSpinBox>("spinBox_velocityLayers")->value(), 1);
    next();
    EXPECT_EQ(widget<QSpinBox>("spinBox_keyStep")->value(), 3);
    EXPECT_EQ(widget<QSpinBox>("spinBox_keyStep")->minimum(), 1);
    next();
    EXPECT_DOUBLE_EQ(widget<QDoubleSpinBox>("doubleSpinBox_noteLength")->value(), 12.5);
    EXPECT_DOUBLE_EQ(widget<QDoubleSpinBox>("doubleSpinBox_releaseLength")->value(), 99.99);
}

TEST_F(Wizard, MidiSettingsPageShowsChannelAndProgramFromOne)
{
    // With the program change active, the page shows the stored program plus one; when it is off,
    // it shows 0, so 0 stands for sending none. The channel is shown plus one and held at 16: a
    // stored 20 would give 21 and becomes 16.
    struct Case {
        int channel, program, active;
        int shownChannel, shownProgram;
    } cases[] = {
        {0, 0, 0, 1, 0},    // no program change
        {0, 4, 1, 1, 5},    // program 4 sent: shown as 5
        {15, 127, 1, 16, 128}, // the highest program is reachable
        {20, 0, 1, 16, 1},  // a channel out of range is clamped
    };
    for (const Case& c : cases) {
        g_prefs.MIDIoutChannel = static_cast<int16_t>(c.channel);
        g_prefs.MIDIoutProgram = static_cast<int16_t>(c.program);
        g_prefs.MIDIoutProgram_active = static_cast<int16_t>(c.active);
        open();
        nextTo(7);
        EXPECT_EQ(widget<QSpinBox>("spinBox_midiOutChannel")->value(), c.shownChannel);
        EXPECT_EQ(widget<QSpinBox>("spinBox_midiOutProgram")->value(), c.shownProgram);
        // The result keeps the page's numbering, not that of the settings: 1 to 128 for a program
        // and 0 for none. Code that takes it over has to convert it.
        EXPECT_EQ(wizard->result().midiOutProgram, c.shownProgram);
    }
}

TEST_F(Wizard, AnswersOfTheLoopPages)
{
    // The template is returned as its position in the list, and the start as a plain number, so
    // "30%" gives 30. The middle row equals the built-in choices, 1 and 50, so it is the other two
    // rows that show the answers are carried over.
    struct Case {
        const char* templateText;
        const char* startText;
        int loopTemplate, start;
    } cases[] = {
        {"Simple", "30%", 0, 30}, {"Intermediate", "50%", 1, 50}, {"Complex", "70%", 2, 70},
    };
    for (const Case& c : cases) {
        open();
        KVwizardAnswers answers;
        answers.autoLoop = true;
        answers.loopTemplate = c.templateText;
        answers.loopStart = c.startText;
        answers.keys = "88 Keys";
        answers.velocityLayers = 3;
        answers.keyStep = 3;
        answers.noteLength = 4.25;
        answers.releaseLength = 1.5;
        answers.midiOutChannel = 2;
        answers.midiOutProgram = 0;
        const QList<int> ids = kvAnswerWizard(wizard.get(), answers, &prompts);
        // Pages 13 and 14 belong only to the looped route; without them in the list of visited
        // pages, the template and start would be untouched defaults.
        EXPECT_TRUE(ids.contains(13) && ids.contains(14));
        const ProjectWizardResult r = wizard->result();
        EXPECT_TRUE(r.autoLoop);
        EXPECT_EQ(r.loopTemplate, c.loopTemplate);
        EXPECT_EQ(r.loopStartPercent, c.start);
        EXPECT_EQ(r.keyCount, 88);
        EXPECT_EQ(r.velocityLayers, 3);
        EXPECT_EQ(r.keyStep, 3);
        EXPECT_FLOAT_EQ(r.noteLength, 4.25f);
        EXPECT_FLOAT_EQ(r.releaseLength, 1.5f);
        EXPECT_EQ(r.midiOutChannel, 2);
        EXPECT_EQ(r.midiOutProgram, 0);
    }
}

TEST_F(Wizard, CancelAnswersNothing)
{
    open();
    nextTo(2);
    wizard->button(QWizard::CancelButton)->click();
    EXPECT_FALSE(wizard->isVisible());
    // Rejected is also the code a QDialog starts with, so this line alone would pass without the
    // click. The visibility check before it shows that Cancel closed the window.
    EXPECT_EQ(wizard->QDialog::result(), QDialog::Rejected);
    EXPECT_EQ(model.projectCount(), 0);
}

TEST_F(Wizard, Screenshots)
{
    open();
    KVwizardAnswers answers;
    answers.autoLoop = true;
    const char* names[] = {"00_intro", "01_recording_mode", "02_project_name", "03_data_path", "04_audio_in",
                           "05_sample_format", "06_midi_out", "07_midi_settings", "08_sampling_range",
                           "09_velocity_layers", "10_key_step", "11_recording_length", "12_auto_loop",
                           "13_auto_loop_template", "14_auto_loop_start", "15_final"};
    for (int id = 0; id < 16; ++id) {
        // Stops at the first wrong page, since the picture would otherwise be saved under another
        // page's name.
        ASSERT_EQ(wizard->currentId(), id);
        // The picture is taken before the page is answered, so it shows the page as the user first
        // meets it.
        kvSaveScreenshot(wizard.get(), QStringLiteral("wizard_") + names[id]);
        // Page 15 is left unanswered, because answering it finishes the wizard and closes it.
        if (id < 15)
            kvAnswerWizardPage(wizard.get(), answers, &prompts);
    }
}
