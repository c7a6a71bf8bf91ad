// The waveform editor in the main window's central area.
#include "CentralWidget.h"
#include "CentralWidgetHolder.h"
#include "LogoWidget.h"
#include "MainWindow.h"
#include "MarkerItem.h"
#include "WaveformView.h"
#include "kv_gui_fixture.h"
#include "kv_key_fixtures.h"
#include "kv_keysample.h"
#include "kv_screenshot.h"

namespace {

class CentralEditor : public KVmainWindowTest {};

TEST_F(CentralEditor, ASelectedKeyShowsTheWaveformEditorInPlaceOfTheLogo)
{
    MainWindow* w = window();
    CentralWidget* central = MainWindowTester::centralWidget(*w);
    ASSERT_NE(central, nullptr);
    CentralWidgetHolder* holder = w->centralHolderWidget();
    EXPECT_TRUE(holder->logo()->isVisible());
    EXPECT_FALSE(central->isVisible());

    loadExampleKey(60);
    EXPECT_TRUE(central->isVisible());
    EXPECT_FALSE(holder->logo()->isVisible());
    WaveformView* view = central->waveformView();
    ASSERT_NE(view->shownSample(), nullptr);
    EXPECT_EQ(view->shownSample()->key, 60u);
    EXPECT_EQ(view->marker("Note_In")->x(), 100);
    EXPECT_TRUE(view->marker("Loop_In")->isVisible());
    // A drag reaches the key record through the window's model.
    view->marker("Loop_In")->setPos(600, 0);
    EXPECT_EQ(w->modelFacade()->currentMultisample()->keys[60].Loop_In, 600);
    kvSaveScreenshot(w, "main-window-with-waveform-editor");

    // Another level: the logo again, and what played stops.
    kvTakeOutputAsRunning();
    w->modelFacade()->playNote();
    EXPECT_TRUE(view->marker("Play")->isVisible());
    w->modelFacade()->setSelectionLevel(1);
    EXPECT_TRUE(holder->logo()->isVisible());
    EXPECT_FALSE(central->isVisible());
    EXPECT_FALSE(view->marker("Play")->isVisible());
    w->modelFacade()->setSelectionLevel(2);
    EXPECT_TRUE(central->isVisible());
    KVaudio_getRecorder()->outputRunning = false;
}

}  // namespace
