// Docks with their title bars, and the central area with header and logo.
#include "CentralWidgetHolder.h"
#include "DockHeaderWidget.h"
#include "DockWidget.h"
#include "HeaderWidget.h"
#include "LogoWidget.h"
#include "MainWindow.h"
#include "kv_gui_fixture.h"
#include "kv_screenshot.h"

#include <QLabel>
#include <QPushButton>

#include <utility>
#include <QTest>

namespace {

// Tests the docks' title bars, the header and logo, and the holder that swaps the logo with the
// central widget. The Docks cases drive the fixture's main window, floating docks, changing levels
// and reading titles back, while the others build a single widget and check its sizes, texts,
// signals or visibility. Painting is checked by grabbing a widget into an image and reading how
// light its pixels are, at positions that rest on a header image 720 pixels wide. Child widgets
// are looked up by object name, so those names are part of what the tests hold fixed.
class Docks : public KVmainWindowTest {};

// Searches by object name below the title bar, so a changed layout does no harm but a renamed
// button would no longer be found.
QPushButton* dockButton(DockWidget* dock)
{
    return dock->header()->findChild<QPushButton*>("pushButton_dock");
}

}  // namespace

TEST_F(Docks, FloatingSamplesDockIsDockedBackByItsButton)
{
    MainWindow* w = window();
    DockWidget* samples = w->dock("SamplesDock");
    samples->setFloating(true);
    EXPECT_TRUE(dockButton(samples)->isEnabled());
    kvSaveScreenshot(samples, "dock_floating_samples");
    QTest::mouseClick(dockButton(samples), Qt::LeftButton);
    EXPECT_FALSE(samples->isFloating());
    EXPECT_EQ(w->dockWidgetArea(samples), Qt::LeftDockWidgetArea);
    // The button serves a floating dock only: enabled while the dock floats, disabled again once
    // it is back.
    EXPECT_FALSE(dockButton(samples)->isEnabled());
}

TEST_F(Docks, InfoAndSettingsTitleFollowsTheLevel)
{
    MainWindow* w = window();
    struct Row {
        int level;
        const char* title;
    };
    // Level 3 and the out-of-range 99 share the plain title, so it is also what an unknown level
    // falls back to.
    const Row rows[] = {
        {0, "Project Info and Settings"},
        {1, "Multi-Sample Info and Settings"},
        {2, "Sample Info and Settings"},
        {3, "Info and Settings"},
        {99, "Info and Settings"},
    };
    for (const Row& row : rows) {
        // Calls the slot directly, before any key is loaded, so these rows test the mapping from
        // level to title alone; the route through the model follows below.
        w->infoSettingsDock()->onSelectionLevelChanged(row.level);
        EXPECT_EQ(w->infoSettingsDock()->header()->title(), row.title) << row.level;
        EXPECT_EQ(w->infoSettingsDock()->windowTitle(), "Info and Settings");
    }
    // Through the model, and only the Info and Settings dock changes.
    loadExampleKey();
    // Going to 0 first makes the step to 2 a real change, even if loading the key left the level
    // at 2.
    w->modelFacade()->setSelectionLevel(0);
    w->modelFacade()->setSelectionLevel(2);
    EXPECT_EQ(w->infoSettingsDock()->header()->title(), "Sample Info and Settings");
    EXPECT_EQ(w->dock("SamplesDock")->header()->title(), "Samples");
    kvSaveScreenshot(w->infoSettingsDock()->header(), "dock_header_info");
}

TEST(DockHeader, BarLayout)
{
    DockHeaderWidget header("Projects", nullptr);
    // The style sheet below selects the bar by this object name, so renaming one without the other
    // would lose the background.
    EXPECT_EQ(header.objectName(), "BackgroundWidget");
    EXPECT_EQ(header.minimumHeight(), 22);
    EXPECT_EQ(header.maximumHeight(), 22);
    EXPECT_EQ(header.styleSheet(), "#BackgroundWidget {\n    background: rgb(70,70,70);\n}");
    auto* label = header.findChild<QLabel*>("label");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "Projects");
    EXPECT_EQ(label->alignment(), Qt::AlignCenter);
    EXPECT_EQ(label->font().pointSize(), 10);
    EXPECT_EQ(header.findChild<QPushButton*>("pushButton_dock")->text(), "D");
    EXPECT_EQ(header.findChild<QPushButton*>("pushButton_dock")->size(), QSize(16, 16));
    // The header is never shown here, so isVisible() would be false for either button; isHidden()
    // tells that this one is hidden itself.
    EXPECT_TRUE(header.findChild<QPushButton*>("pushButton_close")->isHidden());
    // One letter each: the tool tip says what the button does.
    for (const auto& [button, tip] : {std::pair{"pushButton_dock", "Back to the dock area"},
                                      std::pair{"pushButton_close", "Close"}})
        EXPECT_EQ(header.findChild<QPushButton*>(button)->toolTip(), tip) << button;

    int back = 0;
    int closed = 0;
    QObject::connect(&header, &DockHeaderWidget::backToDockAreaClicked, [&] { ++back; });
    QObject::connect(&header, &DockHeaderWidget::closeDockWidgetClicked, [&] { ++closed; });
    // click() does nothing on a disabled button, so the dock button has to be enabled before it
    // can be counted.
    header.setDockButtonEnabled(true);
    header.findChild<QPushButton*>("pushButton_dock")->click();
    // click() needs the button enabled, not visible, so the hidden close button still emits its
    // signal.
    header.findChild<QPushButton*>("pushButton_close")->click();
    EXPECT_EQ(back, 1);
    EXPECT_EQ(closed, 1);
}

TEST(CentralHolder, SwapsLogoAndCentralWidget)
{
    QWidget parent;
    // Created without a parent; the holder takes it as its child, as checked below, so it is
    // destroyed along with the holder and the parent on the stack.
    auto* central = new QWidget;
    auto* holder = new CentralWidgetHolder(central, &parent);
    holder->setParent(&parent);
    holder->resize(800, 600);
    // A child counts as visible only when its ancestors are shown, so without this the checks for
    // a visible logo would fail.
    parent.show();
    EXPECT_TRUE(holder->logo()->isVisible());
    EXPECT_FALSE(central->isVisible());
    EXPECT_EQ(central->parentWidget(), holder);

    holder->showCentralWidget(true);
    holder->showCentralWidget(true);  // no logo left to replace: no change
    EXPECT_FALSE(holder->logo()->isVisible());
    EXPECT_TRUE(central->isVisible());
    holder->showCentralWidget(false);
    EXPECT_TRUE(holder->logo()->isVisible());
    EXPECT_FALSE(central->isVisible());

    EXPECT_TRUE(holder->isHeaderVisible());
    holder->toggleHeader();
    EXPECT_FALSE(holder->isHeaderVisible());
    holder->toggleHeader();
    EXPECT_TRUE(holder->isHeaderVisible());
    holder->setHeaderVisible(false);
    EXPECT_FALSE(holder->isHeaderVisible());
}

TEST(CentralHolder, HeaderFillCopies)
{
    // A narrow window: no fill. A wide one: copies from the header's right
    // edge, the last one cut.
    EXPECT_TRUE(HeaderWidget::fillRects(720, 4, 600, 150).isEmpty());
    EXPECT_TRUE(HeaderWidget::fillRects(720, 4, 720, 150).isEmpty());
    // Ten pixels remain beyond 720, filled with copies 4 wide: two whole ones at 720 and 724, then
    // one at 728 cut to 2.
    const QVector<QRect> rects = HeaderWidget::fillRects(720, 4, 730, 150);
    ASSERT_EQ(rects.size(), 3);
    EXPECT_EQ(rects[0], QRect(720, 0, 4, 150));
    EXPECT_EQ(rects[1], QRect(724, 0, 4, 150));
    EXPECT_EQ(rects[2], QRect(728, 0, 2, 150));
}

TEST(CentralHolder, HeaderPaintsItsImages)
{
    HeaderWidget header;
    EXPECT_EQ(header.height(), 150);
    // Wider than the 720 pixel image, so the column at 900 read below lies in the fill.
    header.resize(1000, 150);
    const QImage image = kvGrab(&header);
    ASSERT_FALSE(image.isNull());
    // Beyond the header image the fill's dark grey, not the window's colour.
    const QColor fill = image.pixelColor(900, 75);
    // Together the two bounds accept a red of 21 to 59, which leaves room for small differences
    // but rules out plain black.
    EXPECT_LT(fill.red(), 60);
    EXPECT_GT(fill.red(), 20);
    // The typo lightens the header where the letters stand.
    int light = 0;
    // Walks one row, y = 65, and adds 1 for each light pixel, so at least 21 of the 450 columns
    // must be light.
    for (int x = 150; x < 600; ++x)
        light += image.pixelColor(x, 65).lightness() > 180;
    EXPECT_GT(light, 20);
    kvSaveScreenshot(&header, "header_1000");
}

namespace {

// The rightmost column where the typo lightens the header, in the rows
// from `top` to `bottom` that the name's letters cross.
int lastLightColumn(const QImage& image, int top, int bottom)
{
    // Starts at the right edge, so the first light pixel met is in the rightmost light column; -1
    // means there is none.
    for (int x = image.width() - 1; x >= 0; --x)
        for (int y = top; y <= bottom; ++y)
            if (image.pixelColor(x, y).lightness() > 180)
                return x;
    return -1;
}

} // namespace

// Narrower than its image the banner shrinks in proportion, the whole name
// drawn; from the image's width up it keeps its height.
TEST(CentralHolder, HeaderShrinksInsteadOfCuttingTheName)
{
    HeaderWidget header;
    EXPECT_TRUE(header.hasHeightForWidth());
    EXPECT_EQ(header.heightForWidth(1920), 150);
    EXPECT_EQ(header.heightForWidth(720), 150);
    // Half the image's width gives half the height: 150 * 360 / 720 = 75.
    EXPECT_EQ(header.heightForWidth(360), 75);
    EXPECT_LE(header.minimumSizeHint().width(), 360);

    header.resize(1000, 150);
    // Rows 50 to 80 at full height correspond to rows 25 to 40 at half height, so both scans cross
    // the same part of the letters.
    const int whole = lastLightColumn(kvGrab(&header), 50, 80);
    ASSERT_GT(whole, 400);
    header.resize(360, 75);
    const QImage narrow = kvGrab(&header);
    const int shrunk = lastLightColumn(narrow, 25, 40);
    // Scaling by half must also halve the name's right end: 500 would become 250, with 247 to 253
    // accepted for rounding and smoothing.
    EXPECT_NEAR(shrunk, whole / 2, 3);
    kvSaveScreenshot(&header, "header_360");
}

TEST(CentralHolder, LogoForm)
{
    LogoWidget logo;
    EXPECT_EQ(logo.objectName(), "LogoWidget");
    EXPECT_EQ(logo.size(), QSize(645, 431));
    auto* label = logo.findChild<QLabel*>("label");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->minimumSize(), QSize(300, 300));
    EXPECT_EQ(label->maximumSize(), QSize(300, 300));
    // A null pixmap here would mean that the logo's image was not loaded, which the size checks
    // cannot show.
    EXPECT_FALSE(label->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_EQ(logo.palette().color(QPalette::Active, QPalette::Window), QColor(35, 35, 35));
    kvSaveScreenshot(&logo, "logo");
}
