// The plug-in editor window on a real X11 display (Xvfb): the fake plug-in's
// editor for sizes, calls and placement, and a real Debian instrument's editor.
#include "vst_host_fixture.h"

#include "PluginEditorWindow.h"
#include "kv_plugin_fixtures.h"

#include <QApplication>
#include <QGuiApplication>
#include <QTest>

#include <functional>

namespace {

// Lets the X server and Qt's queued events run until done(); false only after
// the generous limit.
bool waitFor(const std::function<bool()>& done)
{
    return QTest::qWaitFor(done, 60000);
}

class VstEditor : public VstHostFixture {
protected:
    void SetUp() override
    {
        VstHostFixture::SetUp();
        ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under tests/support/xvfb_display.sh with QT_QPA_PLATFORM=xcb";
    }
};

TEST_F(VstEditor, FakeEditorOpensAtLeast100SquareAndClosesThroughThePlugin)
{
    FakeVstLog log;
    makeWidget(KV_FAKE_VST_MONO);
    widget->show();
    button("pushButton_initialize")->click();
    ASSERT_TRUE(widget->isPluginLoaded());
    ASSERT_TRUE(button("pushButton_openEditor")->isEnabled());

    // The fake reports 50 x 30: at least 100 x 100, divided by the pixel ratio
    // unless large.
    const qreal ratio = qApp->devicePixelRatio();
    RecordProperty("pixelRatio", QString::number(ratio).toStdString());
    const QSize normal(static_cast<int>(100 / ratio), static_cast<int>(100 / ratio));
    button("pushButton_openEditor")->click();
    PluginEditorWindow* editor = widget->editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->size(), normal);
    EXPECT_EQ(editor->windowTitle(), "VST Plugin Editor");
    EXPECT_TRUE(widget->isEditorIdling());
    EXPECT_FALSE(button("pushButton_initialize")->isEnabled());
    EXPECT_TRUE(editor->isEnabled());
    EXPECT_EQ(log.lines().filter("editopen"), QStringList({"editopen window"}));
    EXPECT_TRUE(log.lines().contains("13 0 0 0"));

    // The large editor is not divided by the pixel ratio; opening twice does nothing.
    button("pushButton_closeEditor")->click();
    EXPECT_EQ(widget->editor(), editor);

    editor->move(200, 150);
    EXPECT_TRUE(waitFor([&] { return editor->pos() == QPoint(200, 150); }));
    const QPoint placed = editor->pos();
    editor->close();
    EXPECT_TRUE(waitFor([&] { return widget->editor() == nullptr; }));
    EXPECT_FALSE(widget->isEditorIdling());
    EXPECT_TRUE(button("pushButton_initialize")->isEnabled());
    EXPECT_TRUE(log.lines().contains("15 0 0 0"));

    widget->openPluginEditor(true);
    ASSERT_NE(widget->editor(), nullptr);
    EXPECT_TRUE(waitFor([&] { return widget->editor()->pos() == placed; }));
    EXPECT_EQ(widget->editor()->pos(), placed);
    EXPECT_EQ(widget->editor()->size(), QSize(100, 100));

    // Unloading closes the editor first.
    widget->unloadPlugin();
    EXPECT_EQ(widget->editor(), nullptr);
    const QStringList lines = log.lines();
    EXPECT_LT(lines.lastIndexOf("15 0 0 0"), lines.lastIndexOf("1 0 0 0"));
}

TEST_F(VstEditor, RealInstrumentEditorOpensAndClosesCleanly)
{
    makeWidget(kvEditorInstrument());
    widget->show();
    button("pushButton_initialize")->click();
    ASSERT_TRUE(widget->isPluginLoaded()) << status().toStdString();
    ASSERT_TRUE(button("pushButton_openEditor")->isEnabled()) << status().toStdString();
    for (int round = 0; round < 2; round++) {
        widget->openPluginEditor(false);
        ASSERT_NE(widget->editor(), nullptr);
        EXPECT_TRUE(waitFor([&] { return widget->editor()->isVisible(); }));
        EXPECT_GE(widget->editor()->width(), 100);
        EXPECT_GE(widget->editor()->height(), 100);
        widget->closePluginEditor();
        EXPECT_TRUE(waitFor([&] { return widget->editor() == nullptr; }));
    }
    widget->unloadPlugin();
    EXPECT_FALSE(widget->isPluginLoaded());
}

} // namespace
