// The panel in the real main window: in the "Info and Settings" dock, on the
// window's model, following a loaded key; a screenshot of every page.
#include "CentralWidget.h"
#include "DockWidget.h"
#include "InfoSettingsWidget.h"
#include "MainWindow.h"
#include "MidiControllerWidget.h"
#include "info_panel_fixture.h"
#include "kv_gui_fixture.h"
#include "kv_keysample.h"
#include "kv_take_landing.h"

namespace {

// Adds nothing to the main window fixture; it only gives these tests a suite name of their own.
class InfoWindowTest : public KVmainWindowTest {};

} // namespace

TEST_F(InfoWindowTest, PanelInItsDockFollowsTheWindowsModel)
{
    MainWindow* w = window();
    // After the window's start-up, which lists no devices.
    kvFillTestDeviceTables();
    auto* panel = qobject_cast<InfoSettingsWidget*>(MainWindowTester::infoSettingsWidget(*w));
    // The cast gives null if the window's widget is of another type, and everything below uses the
    // panel.
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(w->infoSettingsDock()->widget(), panel);
    w->resize(1400, 900);
    kvGrab(w);
    EXPECT_EQ(panel->width(), 342);

    // This comes first because the project and multisample edited below are the ones the example
    // key belongs to.
    KVmsl_key* key = loadExampleKey(60);
    KestrelvaneModel* model = w->modelFacade();
    KVmsl* ms = model->currentMultisampleForEdit();
    KVutil_copyText(ms->MIDIoutDevice, "Synth A");
    KVutil_copyText(ms->AudioInDevice, "Card 2");
    KVutil_copyText(key->name, "Piano C3");
    key->LoopSearch_In = 1550;
    key->LoopSearch_Out = 1800;
    key->LoopSearch_Len = 200;
    ms->controllers[KVmsl_controllerIndex(7)] = {1, 100};
    ms->controllers[KVmsl_controllerIndex(64)] = {1, 127};
    key->selected = 1;
    KVmsl_assignKeyZones(model->currentProjectForEdit(), ms);
    // The example was named after the lists had heard of it.
    model->notifyProjectRenamed();
    // The fields above were written directly into the records, so the samples are refreshed and
    // the key is shown anew before the panel is checked. The marker is hovered last, once its key
    // is on display.
    model->refreshKeySamples();
    ASSERT_TRUE(kvShowKey(*model, 60, true));
    model->notifyMarkerHovered("Loop_In", "Loop In", 500);

    auto* keyTabs = panel->findChild<QTabWidget*>("tabWidget_key");
    ASSERT_FALSE(keyTabs->isHidden());
    EXPECT_EQ(panel->findChild<QTextEdit*>("textEdit")->toPlainText().left(8), "Key Info");
    // The loop runs over the panel's tabs and not over this array, so a tab added to the panel
    // needs a name here or the index runs past the end.
    const char* const keyPages[] = {"key_loop", "key_note", "key_range"};
    for (int page = 0; page < keyTabs->count(); ++page) {
        keyTabs->setCurrentIndex(page);
        kvSaveScreenshot(panel, QStringLiteral("info_%1").arg(keyPages[page]));
    }
    kvSaveScreenshot(w, "window_key");

    // Switching the loop on in the panel shows the editor's loop markers.
    auto* loopMarkers = MainWindowTester::centralWidget(*w)->findChild<QAbstractButton*>("pushButton_showLoopMarkers");
    ASSERT_NE(loopMarkers, nullptr);
    auto* loop = panel->findChild<QAbstractButton*>("pushButton_enableLoop");
    loop->click();
    // Cleared between the two clicks, so that finding it checked afterwards can only be the work
    // of the second click, which switches the loop back on.
    loopMarkers->setChecked(false);
    loop->click();
    EXPECT_EQ(key->loopMode, KV_LOOP_FORWARD);
    EXPECT_TRUE(loopMarkers->isChecked());

    model->setSelectionLevel(1);
    auto* tabs = panel->findChild<QTabWidget*>("tabWidget");
    ASSERT_FALSE(tabs->isHidden());
    EXPECT_TRUE(keyTabs->isHidden());
    EXPECT_EQ(panel->findChild<QComboBox*>("comboBox_string_msl_AudioInDevice")->currentText(), "Card 2");
    // These names follow the order of the tabs, and there must be at least as many of them as
    // tabs.
    const char* const pages[] = {"io", "rec", "loop", "export", "xpert", "midi_cc"};
    for (int page = 0; page < tabs->count(); ++page) {
        tabs->setCurrentIndex(page);
        kvSaveScreenshot(panel, QStringLiteral("info_multisample_%1").arg(pages[page]));
    }
    // The row shows controller 7 as on, although it was set only in the record before the key was
    // shown.
    EXPECT_TRUE(panel->pairRows().at(7)->isActive());

    model->setSelectionLevel(0);
    ASSERT_FALSE(panel->findChild<QTabWidget*>("tabWidget_project")->isHidden());
    EXPECT_EQ(panel->findChild<QLineEdit*>("lineEdit_dataPath")->text().toStdString(), data.path());
    kvSaveScreenshot(panel, "info_project");
}
