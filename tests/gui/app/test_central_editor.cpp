// The waveform editor in the main window's central area.
#include "CentralWidget.h"
#include "CentralWidgetHolder.h"
#include "KestrelvaneModel.h"
#include "LogoWidget.h"
#include "MainWindow.h"
#include "MarkerItem.h"
#include "WaveformItem.h"
#include "WaveformView.h"
#include "kv_gui_fixture.h"
#include "kv_key_fixtures.h"
#include "kv_keysample.h"
#include "kv_screenshot.h"

#include <memory>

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

TEST_F(CentralEditor, TheShownKeysDataIsSharedWithTheEngineAndGoesWhenAnotherKeyIsSelected)
{
    MainWindow* w = window();
    WaveformView* view = MainWindowTester::centralWidget(*w)->waveformView();
    KestrelvaneModel* model = w->modelFacade();
    loadExampleKey(60);
    std::weak_ptr<const KVsampleDisplay> first = model->currentSample()->display;
    ASSERT_FALSE(first.expired());
    // One copy in the program: the view draws the engine's display data.
    EXPECT_EQ(&view->upperWaveformItem()->samplePeaks(), &first.lock()->left);
    EXPECT_EQ(view->upperWaveformItem()->frameCount(), 2000);
    EXPECT_LT(view->sampleMemoryBytes(), 2000u) << "only the summaries, no copy of the values";

    loadExampleKey(62);
    // Neither the engine nor the view holds the first key's data any more.
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(&view->upperWaveformItem()->samplePeaks(), &model->currentSample()->display->left);
    EXPECT_EQ(view->upperWaveformItem()->frameCount(), 2000);
}

}  // namespace
