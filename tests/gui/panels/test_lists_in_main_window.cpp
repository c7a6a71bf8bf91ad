// The three lists in their docks of the real main window: the command table
// with the window's own navigation keys, the colours in the program's style,
// and a screenshot of the docks with a loaded project.
#include "list_commands_table.h"

#include "DockWidget.h"
#include "kv_screenshot.h"

#include <QDockWidget>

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
    ASSERT_TRUE(model()->selectKey(62, true));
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
