// The main window on a real X screen with a window manager: from a fresh
// settings folder, a damaged state file and a state saved on a larger screen,
// its frame lies inside the screen's available area, with the status bar,
// the keyboard and every dock on the screen. Run once per screen size by
// tests/support/xvfb_display.sh --window-manager (see tests/gui/CMakeLists.txt).
// A dock restored floating stays above the main window when it is clicked.
#include "DockWidget.h"
#include "MainWindow.h"
#include "WindowStateFile.h"
#include "kv_gui_fixture.h"
#include "kv_screenshot.h"
#include "kv_window_stacking.h"

#include <QDataStream>
#include <QApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QTest>

namespace {

class WindowOnScreen : public KVmainWindowTest {};

// A child's rectangle in screen coordinates.
QRect onScreen(const QWidget* widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

// What QWidget::saveGeometry (format 3.0) writes for a window that is not
// maximised, on a screen `screenWidth` wide.
QByteArray savedGeometry(const QRect& frame, const QRect& inner, int screenWidth)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_4_0);
    stream << quint32(0x1D9D0CB) << quint16(3) << quint16(0) << frame << inner << qint32(0) << quint8(0) << quint8(0)
           << qint32(screenWidth) << inner;
    return bytes;
}

}  // namespace

// Each row starts the window from its own "Kestrelvane.ini".
TEST_F(WindowOnScreen, TheWindowAndItsPanelsFitTheAvailableArea)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect available = screen->availableGeometry();
    const QString size = QString("%1x%2").arg(screen->geometry().width()).arg(screen->geometry().height());

    // States written on a 1920 x 1200 screen (a width Qt's restore refuses on
    // these screens: the first size then) and on a 1280 x 1024 one (restored):
    // the window nearly that large, and a smaller one at its lower right.
    const QByteArray wide = savedGeometry(QRect(0, 0, 1900, 1180), QRect(1, 23, 1898, 1152), 1920);
    const QByteArray tall = savedGeometry(QRect(0, 0, 1270, 1010), QRect(1, 23, 1268, 982), 1280);
    const QByteArray lowerRight = savedGeometry(QRect(500, 500, 760, 500), QRect(501, 523, 758, 472), 1280);
    {
        QWidget probe;
        ASSERT_TRUE(probe.restoreGeometry(tall));
        ASSERT_TRUE(probe.restoreGeometry(lowerRight));
    }
    struct Row {
        const char* name;
        QVariant geometry;  // invalid: none stored
        QVariant state;
    };
    const Row rows[] = {
        {"fresh", QVariant(), QVariant()},
        {"damaged", QByteArray("not a geometry"), QByteArray("\x01\x02\x03")},
        {"from-1920x1200", wide, QVariant()},
        {"from-1280x1024", tall, QVariant()},
        {"from-1280x1024-lower-right", lowerRight, QVariant()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        destroyWindow();
        {
            QSettings ini(KVgui_windowStateFile(), QSettings::IniFormat);
            ini.remove("MainWindow");
            if (row.geometry.isValid())
                ini.setValue("MainWindow/Geometry", row.geometry);
            if (row.state.isValid())
                ini.setValue("MainWindow/State", row.state);
        }
        MainWindow* w = restartWindow();
        ASSERT_NE(w, nullptr);
        ASSERT_FALSE(w->isMaximized());
        // The window manager draws its frame around the window, then places it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->frameGeometry() != w->geometry(); }, 30000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->isActiveWindow(); }, 30000));
        // The window manager applies a refit in its own time.
        EXPECT_TRUE(QTest::qWaitFor([&] { return available.contains(w->frameGeometry()); }, 10000))
            << "frame " << w->frameGeometry().x() << "," << w->frameGeometry().y() << " "
            << w->frameGeometry().width() << "x" << w->frameGeometry().height() << " in " << available.width()
            << "x" << available.height();

        ASSERT_TRUE(w->statusBar()->isVisible());
        EXPECT_TRUE(available.contains(onScreen(w->statusBar())));
        QWidget* keyboard = MainWindowTester::keyboardWidget(*w);
        ASSERT_TRUE(keyboard->isVisible());
        EXPECT_TRUE(available.contains(onScreen(keyboard)));
        for (DockWidget* dock : w->findChildren<DockWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            SCOPED_TRACE(dock->windowTitle().toStdString());
            ASSERT_TRUE(dock->isVisible());
            EXPECT_TRUE(available.contains(onScreen(dock)));
        }
        if (QString(row.name) == "fresh")
            kvSaveImage(screen->grabWindow(0).toImage(), "window-on-screen-" + size);
    }
}

// A dock left floating when the window closed comes back floating with the
// window; a click on the main window raises the window and the dock with it
// (a transient of the window), so the dock is never left behind it.
TEST_F(WindowOnScreen, AFloatingDockStaysAboveTheMainWindow)
{
    MainWindow* w = window();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->isActiveWindow(); }, 30000));
    w->dock("SamplesDock")->setFloating(true);
    ASSERT_TRUE(w->close());
    w = restartWindow();
    DockWidget* samples = w->dock("SamplesDock");
    ASSERT_TRUE(samples->isFloating());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(samples, 30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->frameGeometry() != w->geometry(); }, 30000));
    // The dock active first, so that the window's activation tells that the
    // window manager has taken the click.
    QProcess activate;
    activate.start("xdotool", {"windowactivate", "--sync", QString::number(samples->winId())});
    ASSERT_TRUE(activate.waitForFinished(30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == samples; }, 30000));
    // A click on the window beside the dock, as the window manager sees one.
    const QRect dock = samples->frameGeometry();
    QPoint spot;
    for (const QPoint& inside : {QPoint(w->width() / 2, w->height() / 2), QPoint(20, 40)}) {
        if (!dock.contains(w->mapToGlobal(inside))) {
            spot = w->mapToGlobal(inside);
            break;
        }
    }
    ASSERT_FALSE(spot.isNull());
    QProcess click;
    click.start("xdotool", {"mousemove", QString::number(spot.x()), QString::number(spot.y()), "click", "1"});
    ASSERT_TRUE(click.waitForFinished(30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == w; }, 30000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return kvStackedAbove(samples, w); }, 10000)) << "the dock behind the window";
    kvSaveImage(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), "floating-dock-above-the-window");
}
