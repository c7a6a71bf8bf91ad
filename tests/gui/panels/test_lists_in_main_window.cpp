// The three lists in their docks of the real main window: the command table
// with the window's own navigation keys, the colours in the program's style,
// and a screenshot of the docks with a loaded project.
#include "list_commands_table.h"

#include "DockWidget.h"
#include "KeyItem.h"
#include "KeyboardView.h"
#include "MarkerItem.h"
#include "WaveformView.h"
#include "kv_job.h"
#include "kv_screenshot.h"
#include "kv_take_landing.h"

#include <QDockWidget>
#include <QRegularExpression>
#include <QTextEdit>

namespace {

class MainWindowListsTest : public ListPanelsTest {
public:
    std::unique_ptr<ListsHost> makeHost() override { return std::make_unique<MainWindowLists>(restartWindow()); }
};

TEST_F(MainWindowListsTest, ThePanelsAreInTheirDocks)
{
    MainWindow* w = window();
    const struct {
        const char* key;
        QWidget* panel;
        const char* title;
    } docks[] = {{"ProjectsDock", host_->projects(), "Projects"},
                 {"MultisampleDock", host_->multisamples(), "Multi-Samples"},
                 {"SamplesDock", host_->samples(), "Samples"}};
    for (const auto& d : docks) {
        ASSERT_NE(d.panel, nullptr) << d.key;
        EXPECT_EQ(w->dock(d.key)->widget(), d.panel) << d.key;
        EXPECT_EQ(w->dock(d.key)->windowTitle(), d.title) << d.key;
        EXPECT_EQ(w->dockWidgetArea(w->dock(d.key)), Qt::LeftDockWidgetArea) << d.key;
        EXPECT_EQ(d.panel->width(), 300) << d.key;
    }
}

TEST_F(MainWindowListsTest, ProjectCommands)
{
    runTable(ListCommands::projectCases());
}

TEST_F(MainWindowListsTest, MultisampleCommands)
{
    runTable(ListCommands::multisampleCases());
}

TEST_F(MainWindowListsTest, KeySampleCommandsAndNavigationKeys)
{
    runTable(ListCommands::sampleAndKeyCases());
}

// A press on a row whose take is long enough to be read by a job ends with
// that key shown and its row selected, whatever was shown before: the level
// the press brings must not fall back on the remembered key meanwhile.
TEST_F(MainWindowListsTest, APressOnALongTakesRowShowsThatKey)
{
    // About 26 MB of stereo 16-bit audio: read in pieces by a job, whatever
    // the size read at once.
    const QByteArray longTake = kvWavPcm(2, 44100, 16, QByteArray(150 * 44100 * 4, '\x21'));
    const struct {
        const char* name;
        const char* shot;
        std::function<void(ListPanelsTest&)> before;
    } cases[] = {
        {"no key shown", "no_key", [](ListPanelsTest& t) { t.model()->setSelectionLevel(1); }},
        {"another key shown", "other_key", [](ListPanelsTest& t) { ASSERT_TRUE(kvShowKey(*t.model(), 60, true)); }},
        {"the same key being read", "same_key", [](ListPanelsTest& t) {
             ASSERT_TRUE(t.model()->selectKey(62, true));
             ASSERT_TRUE(t.model()->isTakeLoading());
         }},
    };
    addProject("Piano", {"Soft"});
    writeKey("Piano", "Soft", 60);
    writeFile(KVkey_sampleFileName("Piano", "Soft", 62), longTake);
    model()->selectProject(0, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The multisample's level lets go of any take: nothing is shown.
        model()->selectMultisample(0, true);
        ASSERT_EQ(model()->selectionLevel(), 1);
        ASSERT_EQ(model()->currentSample()->data, nullptr);
        c.before(*this);
        // The window as the read stands at its first piece: the editor shows
        // the loading text alone, Key Info and the keyboard the pressed key.
        bool loadingShot = false;
        int markersShown = 0;
        QString info;
        std::vector<int> currentKeys;
        KVjob::setReportObserver([&](KVjob*, float fraction, const QString&) {
            if (loadingShot || fraction <= 0.0f)
                return;
            loadingShot = true;
            for (MarkerItem* m : window()->findChild<WaveformView*>()->markerItems())
                markersShown += m->isVisible() ? 1 : 0;
            info = window()->findChild<QTextEdit*>("textEdit")->toPlainText();
            const KeyboardView* keyboard = window()->findChild<KeyboardView*>();
            for (int k = 0; k < 128; ++k)
                if (keyboard->key(k) && keyboard->key(k)->isCurrent())
                    currentKeys.push_back(k);
            kvSaveScreenshot(window(), QString("main_window_long_take_loading_") + c.shot);
        });
        clickRow(sampleList(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!model()->isTakeLoading(), 60000);
        KVjob::setReportObserver(nullptr);
        kvSaveScreenshot(window(), QString("main_window_long_take_shown_") + c.shot);
        ASSERT_TRUE(loadingShot);
        EXPECT_EQ(markersShown, 0);
        EXPECT_TRUE(info.contains(QRegularExpression("Key Midi Note:\\s*62\\b"))) << info.toStdString();
        EXPECT_FALSE(info.contains(QRegularExpression("Key Midi Note:\\s*60\\b"))) << info.toStdString();
        EXPECT_EQ(currentKeys, std::vector<int>{62});
        EXPECT_EQ(model()->selectionLevel(), 2);
        ASSERT_NE(model()->currentSample()->data, nullptr);
        EXPECT_EQ(model()->currentSample()->key, 62u);
        EXPECT_EQ(model()->currentSample()->frames, 150 * 44100);
        EXPECT_EQ(model()->currentProject()->currentKey, 62);
        EXPECT_EQ(ListPanels::selectedRow(sampleList()), 1);
        EXPECT_EQ(sampleList()->topLevelItem(1)->text(1), "62");
    }
}

TEST_F(MainWindowListsTest, SelectedRowsInTheListsColourWhileTheirLevelIsCurrent)
{
    expectDelegateColours();
}

TEST_F(MainWindowListsTest, Screenshot)
{
    standardProjects();
    addProject("Strings", {"Sustain", "Pizzicato"});
    model()->selectProject(0, true);
    model()->selectMultisample(0, false);
    for (int key : {48, 50, 52, 53, 55, 57, 59})
        writeKey("Piano", "Soft", key);
    KVutil_copyText(model()->currentKeySamplesForEdit()[60].name, "Soft C");
    model()->refreshKeySamples();
    ASSERT_TRUE(kvShowKey(*model(), 62, true));
    ASSERT_EQ(sampleList()->topLevelItemCount(), 9);
    kvSaveScreenshot(window(), "lists_main_window_level2");
    model()->setSelectionLevel(1);
    kvSaveScreenshot(window(), "lists_main_window_level1");

    // The toolkit's text input of "Add Project", as the user sees it.
    const Prompt::TextHandler answering = Prompt::setTextHandler({});
    KVmodalAnswerer answerer([](QWidget* modal) {
        kvSaveScreenshot(modal, "lists_add_project_input");
        modal->close();
    });
    click(host_->projects(), "pushButton_addProject");
    Prompt::setTextHandler(answering);
    EXPECT_EQ(model()->projectCount(), 3);
}

}  // namespace
