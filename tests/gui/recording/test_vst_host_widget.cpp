// The plug-in host window on the offscreen platform: its form and settings,
// loading and unloading through the buttons, and its reactions to the model
// facade's notifications.
#include "vst_host_fixture.h"

#include "kv_plugin_fixtures.h"
#include "kv_screenshot.h"

#include <QRegularExpression>
#include <QSettings>

namespace {

// The opening sequence of one load, as the fake plug-in logs it.
int openings(const QStringList& lines)
{
    return lines.filter(QRegularExpression("^0 0 0 0$")).size();
}

QString iniPath(const KVtestDataFolder& data)
{
    return QString::fromStdString(data.localPath("Kestrelvane.ini"));
}

TEST_F(VstHostFixture, FormAndSettingsRoundTrip)
{
    {
        QSettings ini(iniPath(data), QSettings::IniFormat);
        ini.setValue("VstHostWidget/PluginPath", "/usr/lib/vst/Kars-vst.so");
        ini.setValue("VstHostWidget/PluginEditorGeometry", QRect(10, 20, 300, 200));
    }
    makeWidget(nullptr);
    EXPECT_EQ(widget->windowTitle(), "VST Plugin Loader");
    EXPECT_EQ(widget->minimumSize(), QSize(420, 245));
    EXPECT_EQ(widget->maximumSize(), QSize(420, 245));
    EXPECT_TRUE(button("pushButton_start")->isHidden());
    EXPECT_TRUE(button("pushButton_stop")->isHidden());
    EXPECT_EQ(button("pushButton_closeEditor")->text(), "Open Editor (large)");
    EXPECT_TRUE(line("lineEdit_plugin")->isReadOnly());
    EXPECT_EQ(line("lineEdit_plugin")->text(), "/usr/lib/vst/Kars-vst.so");

    line("lineEdit_plugin")->setText("/opt/vst/Other.so");
    widget.reset();
    QSettings ini(iniPath(data), QSettings::IniFormat);
    EXPECT_EQ(ini.value("VstHostWidget/PluginPath").toString(), "/opt/vst/Other.so");
    EXPECT_EQ(ini.value("VstHostWidget/PluginEditorGeometry").toRect(), QRect(10, 20, 300, 200));
    EXPECT_FALSE(ini.value("VstHostWidget/Geometry").toByteArray().isEmpty());
}

TEST_F(VstHostFixture, LoadButtonReloadsEveryTimeAndReportsErrors)
{
    FakeVstLog log;
    makeWidget("");
    button("pushButton_initialize")->click();
    EXPECT_EQ(status(), "No plug-in chosen: enter the path of a VST 2 plug-in file (.so), then Load.");
    EXPECT_FALSE(widget->isPluginLoaded());

    line("lineEdit_plugin")->setText(KV_FAKE_VST_NOENTRY);
    button("pushButton_initialize")->click();
    EXPECT_EQ(status(), "Error loading plug-in. Only VST2 plug-ins are supported!");

    line("lineEdit_plugin")->setText(KV_FAKE_VST_MONO);
    button("pushButton_initialize")->click();
    EXPECT_TRUE(status().startsWith("Loading plug-in successful!")) << status().toStdString();
    EXPECT_TRUE(widget->isPluginLoaded());
    kvSaveScreenshot(widget.get(), "vst_host_loaded");
    button("pushButton_initialize")->click();
    EXPECT_EQ(openings(log.lines()), 2);
    // Without a multisample the plug-in opens at 44100 Hz and 16 bits; it does
    // not render, as no multisample records from it.
    EXPECT_TRUE(log.lines().contains("10 0 0 44100"));
    EXPECT_FALSE(widget->isRendering());

    button("pushButton_finalize")->click();
    EXPECT_TRUE(status().contains("Unloading plug-in successful!"));
    EXPECT_FALSE(widget->isPluginLoaded());
    EXPECT_TRUE(button("pushButton_initialize")->isEnabled());
}

TEST_F(VstHostFixture, FollowsTheCurrentMultisampleAndItsFormat)
{
    FakeVstLog log;
    createMultisample("-Vst Plugin-", "-Vst Plugin-", "48KHz, Stereo, 24bit");
    makeWidget(KV_FAKE_VST_MONO);

    model.selectMultisample(0, true);
    EXPECT_TRUE(widget->isPluginLoaded());
    EXPECT_TRUE(widget->isRendering());
    EXPECT_TRUE(log.lines().contains("10 0 0 48000"));
    EXPECT_EQ(KVaudio_getRecorder()->inputParams.bitsPerSample, 24);

    // The same format again, or only another channel count: no reload.
    model.selectMultisample(0, true);
    model.setStringParameter("msl_AudioInFormat", "48KHz, Mono, 24bit");
    EXPECT_EQ(openings(log.lines()), 1);

    // Another rate reloads and reopens.
    model.setStringParameter("msl_AudioInFormat", "96KHz, Mono, 16bit");
    EXPECT_EQ(openings(log.lines()), 2);
    EXPECT_TRUE(log.lines().contains("10 0 0 96000"));
    EXPECT_TRUE(widget->isRendering());

    // No audio out stops the loop; a real one starts it again.
    model.setAudioOutDevice("-No Audio Out-");
    EXPECT_FALSE(widget->isRendering());
    model.setAudioOutDevice("system");
    EXPECT_TRUE(widget->isRendering());

    // An audio interface as input stops it, and format changes then do nothing.
    model.setStringParameter("msl_AudioInDevice", "system");
    EXPECT_FALSE(widget->isRendering());
    model.setStringParameter("msl_AudioInFormat", "44.1KHz, Mono, 16bit");
    model.setAudioOutDevice("-No Audio Out-");
    model.setAudioOutDevice("system");
    model.selectMultisample(0, true);
    EXPECT_FALSE(widget->isRendering());
    EXPECT_EQ(openings(log.lines()), 2);

    // Without a multisample nothing records from the plug-in.
    ASSERT_FALSE(model.removeMultisample().failed);
    model.setAudioOutDevice("Default");
    EXPECT_FALSE(widget->isRendering());
}

TEST_F(VstHostFixture, MidiFromTheModelReachesThePluginOnlyWhenItIsBothInputAndOutput)
{
    FakeVstLog log;
    createMultisample("-Vst Plugin-", "Some MIDI Port", "44.1KHz, Stereo, 16bit");
    makeWidget(KV_FAKE_VST_MONO);
    model.selectMultisample(0, true);
    ASSERT_TRUE(widget->isRendering());
    const unsigned char noteOn[] = {0x90, 60, 100};
    const unsigned char programChange[] = {0xC3, 7};
    model.sendMidi(noteOn, 3, 0);
    EXPECT_TRUE(log.lines().filter("midi").isEmpty());

    model.setStringParameter("msl_MIDIoutDevice", "-Vst Plugin-");
    model.sendMidi(noteOn, 3, 0);
    model.sendMidi(programChange, 2, 0);
    EXPECT_EQ(log.lines().filter("midi"), QStringList({"25 midi 90 3c 64 size 24", "25 midi c3 07 00 size 24"}));

    // Stopped: messages are dropped, not queued.
    widget->stopRendering();
    model.sendMidi(noteOn, 3, 0);
    EXPECT_EQ(log.lines().filter("midi").size(), 2);
}

TEST_F(VstHostFixture, EditorButtonsDegradeWithoutAnEditorOrADisplay)
{
    FakeVstLog log;
    makeWidget(KV_FAKE_VST_MONO);
    button("pushButton_openEditor")->click();
    EXPECT_EQ(status(), "Please load plug-in first!");

    // The fake has an editor, but offscreen there is no X11 window to give it.
    button("pushButton_initialize")->click();
    EXPECT_TRUE(status().contains("The plug-in editor needs an X11 display.")) << status().toStdString();
    EXPECT_FALSE(button("pushButton_openEditor")->isEnabled());
    widget->openPluginEditor(true);
    EXPECT_EQ(widget->editor(), nullptr);
    EXPECT_TRUE(log.lines().filter("editopen").isEmpty());

    // Kars has no editor at all.
    line("lineEdit_plugin")->setText(kvRealInstrument());
    button("pushButton_initialize")->click();
    EXPECT_TRUE(status().contains("This plug-in has no editor.")) << status().toStdString();
    EXPECT_FALSE(button("pushButton_closeEditor")->isEnabled());
    widget->openPluginEditor(false);
    EXPECT_EQ(widget->editor(), nullptr);

    button("pushButton_finalize")->click();
    EXPECT_TRUE(button("pushButton_openEditor")->isEnabled());
}

} // namespace
