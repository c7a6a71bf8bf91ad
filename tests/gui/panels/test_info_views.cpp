// How the panel follows the model: the info texts, the page and colour of the
// selection level, the device lists with their fallbacks, the key's info.
#include "info_panel_fixture.h"

#include <cstring>

namespace {

// Empty lines stay visible in the joined text: "Key Info |  | Key Name" means a blank second line.
QString lines(const QStringList& list)
{
    return list.join(QLatin1String(" | "));
}

// The key info's lines after the header, for a key with these values, and
// the marker lines.
QString keyInfo(const QString& values, const QString& marker)
{
    return "Key Info |  | " + values + " | \t\t | Marker Info |  | " + marker;
}

} // namespace

TEST_F(InfoPanelTest, InfoTextsFollowEveryKindOfChange)
{
    // One change to the model and what the panel must show after it. The steps share one model and
    // build on each other, so their order matters.
    struct Step {
        const char* what;
        std::function<void()> act;
        QString text;
        const char* page;
        const char* color;
    };
    const char* const yellow = "QWidget { color: rgb(252, 202, 70) }";
    const char* const orange = "QWidget { color: rgb(254, 127, 45) }";
    const char* const green = "QWidget { color: rgb(30, 174, 90) }";
    const char* const grey = "QWidget { color: rgb(170, 170, 170) }";
    // The example has 2000 frames: 2000 / 44100 gives 0.0453515 s, and 2000 frames of 2 bytes are
    // 4000 bytes, or 4000 / 1048576 = 0.0038147 MB.
    const QString key60 = "Key Name:\t\tNoname | Key Midi Note:\t\t60 | Loop:\t\ton | Release:\t\toff | "
                          "Channels:\t\t1 | Length:\t\t0.0453515 s | Bits/Sample:\t\t16 | Rate:\t\t44100 Hz | "
                          "Size:\t\t0.0038147 MB";
    // Set by the "key loaded" step and used by later ones through the reference capture, so those
    // steps must not run before it.
    KVmsl_key* key = nullptr;
    const Step steps[] = {
        {"project", [&] {
             // The markup characters in the name must appear as typed instead of being read as
             // rich text.
             addProject("<b>x & y", {"Layer 1", "Layer 2", "Layer 3"});
             model_.selectProject(0, true);
         },
         "Project Info |  | Name:\t\t<b>x & y | Multi-Samples:\t\t3", "project", yellow},
        {"multisample level", [&] { model_.selectMultisample(1, true); },
         "Multi-Sample Info |  | Name:\t\tLayer 2", "multisample", orange},
        {"devices", [&] {
             // Writing the name into the record tells nobody; the notification after it is what
             // makes the panel read it again.
             KVutil_copyText(multisample()->name, "Strings <soft>");
             model_.notifyMultisampleDevicesChanged();
         },
         "Multi-Sample Info |  | Name:\t\tStrings <soft>", "multisample", orange},
        {"key loaded", [&] {
             writeKey(60);
             loadKey(60);
             key = &multisample()->keys[60];
         },
         keyInfo(key60, "Name:\t\t- | Samples:\t\t- | Seconds:\t\t- | Percent:\t\t-"), "key", green},
        {"marker hovered", [&] { model_.notifyMarkerHovered("Loop_In", "Loop In", 500); },
         keyInfo(key60, "Name:\t\tLoop In | Samples:\t\t500 | Seconds:\t\t0.01 sec | Percent:\t\t25.00 %"), "key",
         green},
        {"hovered marker moved", [&] { model_.setMarker(KVmarker::LoopIn, 1000); },
         keyInfo(key60, "Name:\t\tLoop In | Samples:\t\t1000 | Seconds:\t\t0.02 sec | Percent:\t\t50.00 %"), "key",
         green},
        {"crossfade", [&] {
             // The line shows the fade's length, 250, and not the hovered position 1250. The
             // percentage is taken of 500 frames, not of the sample's 2000: 250 / 500 = 50 %.
             key->xfadeLength = 250;
             model_.notifyMarkerHovered("Loop_XFade2", "X-Fade Out", 1250);
         },
         keyInfo(key60, "Name:\t\tX-Fade Out | Samples:\t\t250 | Seconds:\t\t0.01 sec | Percent:\t\t50.00 %"), "key",
         green},
        {"backward-forward crossfade", [&] {
             // The marker's id is the same as in the step before, yet now the 100 frames of this
             // field are shown, again measured against 500: 20 %.
             key->bfXfadeLength = 100;
             model_.notifyMarkerHovered("Loop_XFade2", "BF-X-Fade", 1400);
         },
         keyInfo(key60, "Name:\t\tBF-X-Fade | Samples:\t\t100 | Seconds:\t\t0.00 sec | Percent:\t\t20.00 %"), "key",
         green},
        {"search length", [&] {
             // The search window is 1800 - 1000 = 800 frames, so a length of 200 is 25 %. In
             // seconds it is 200 / 44100 = 0.0045, shown as 0.00.
             key->LoopSearch_In = 1000;
             key->LoopSearch_Out = 1800;
             key->LoopSearch_Len = 200;
             model_.notifyMarkerHovered("LoopSearch_Len", "Search Len", 1200);
         },
         keyInfo(key60, "Name:\t\tSearch Len | Samples:\t\t200 | Seconds:\t\t0.00 sec | Percent:\t\t25.00 %"), "key",
         green},
        {"empty search window", [&] {
             // The window is now 0 frames long, so there is nothing to divide by and the
             // percentage becomes a dash. The name is shown although the label arrives empty.
             key->LoopSearch_Out = key->LoopSearch_In;
             model_.notifyMarkerHovered("LoopSearch_Len", "", 1200);
         },
         keyInfo(key60, "Name:\t\tSearch Len | Samples:\t\t200 | Seconds:\t\t0.00 sec | Percent:\t\t-"), "key", green},
        // "Silence In" holds "len" too, but it shows its own position.
        {"silence marker", [&] { model_.notifyMarkerHovered("Silence_In", "Silence In", 1500); },
         keyInfo(key60, "Name:\t\tSilence In | Samples:\t\t1500 | Seconds:\t\t0.03 sec | Percent:\t\t75.00 %"), "key",
         green},
        {"pointer left", [&] { model_.notifyMarkerHovered("", "", 0); },
         keyInfo(key60, "Name:\t\t- | Samples:\t\t- | Seconds:\t\t- | Percent:\t\t-"), "key", green},
        {"a marker moves unhovered", [&] { model_.setMarker(KVmarker::LoopIn, 900); },
         keyInfo(key60, "Name:\t\t- | Samples:\t\t- | Seconds:\t\t- | Percent:\t\t-"), "key", green},
        {"project level", [&] { model_.setSelectionLevel(0); },
         "Project Info |  | Name:\t\t<b>x & y | Multi-Samples:\t\t3", "project", yellow},
        {"nothing left", [&] { model_.removeProject(); }, "No Projects available. | ", "none", grey},
    };
    // Nothing is reset between steps; the step's name in each message tells which change the panel
    // failed to follow.
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(lines(infoLines()), step.text) << step.what;
        EXPECT_EQ(shownPage(), step.page) << step.what;
        EXPECT_EQ(lineStyle(), step.color) << step.what;
    }
}

TEST_F(InfoPanelTest, KeyInfoOfALongStereoTakeAndOfNoSample)
{
    // Nothing loaded yet: the sample holds no data.
    panel->showKeySample(model_.currentSample());
    EXPECT_EQ(lines(infoLines()), "No valid sample!");

    addProject("P");
    // The path is built from the project and the multisample's name, so both must exist before the
    // file is written.
    const std::string path = KVkey_samplePath(60, model_.currentProject(), multisample()->name);
    // 88200 stereo frames of 4 bytes are 2 s at 44100 Hz and 352800 bytes, which is 352800 /
    // 1048576 = 0.336456 MB.
    ASSERT_TRUE(kvWriteFile(path, kvWavPcm(2, 44100, 16, QByteArray(88200 * 4, '\0'))));
    // The file was written without the model's knowledge, so the sample flags are brought up to
    // date before the key is loaded.
    KVkey_refreshSampleFlags(false);
    // The name is stored as UTF-8: the two bytes c3 bc are one character, expected below as
    // U+00FC.
    KVutil_copyText(multisample()->keys[60].name, "Gr\xc3\xbcn");
    multisample()->keys[60].releaseEnabled = 1;
    loadKey(60);
    // The first 12 lines end with the tab line, so the marker part is left out of this comparison.
    EXPECT_EQ(lines(infoLines().mid(0, 12)),
              "Key Info |  | Key Name:\t\tGr\u00fcn | Key Midi Note:\t\t60 | Loop:\t\ton | Release:\t\ton | "
              "Channels:\t\t2 | Length:\t\t2 s | Bits/Sample:\t\t16 | Rate:\t\t44100 Hz | Size:\t\t0.336456 MB | \t\t");

    // Half of 44,100 frames, a marker of no particular kind.
    ASSERT_TRUE(kvWriteFile(path, kvWavPcm(1, 44100, 16, QByteArray(44100 * 2, '\0'))));
    // The file under the same path is now mono and half as long; loading again is what replaces
    // the old frame count, giving 22050 / 44100 = 50 %.
    loadKey(60);
    model_.notifyMarkerHovered("Cursor", "Cursor", 22050);
    // Skips the 12 lines of the key part, the marker header and its blank line.
    EXPECT_EQ(lines(infoLines().mid(14)),
              "Name:\t\tCursor | Samples:\t\t22050 | Seconds:\t\t0.50 sec | Percent:\t\t50.00 %");
}

TEST_F(InfoPanelTest, DataPathIsShownWithSlashes)
{
    addProject("P");
    KVutil_copyText(model_.currentProjectForEdit()->datapath, "D:\\Samples\\Prj");
    model_.selectProject(0, false);
    // Only the separators change for display: each backslash of the stored path appears as a
    // forward slash.
    EXPECT_EQ(child<QLineEdit>("lineEdit_dataPath")->text(), "D:/Samples/Prj");
}

TEST_F(InfoPanelTest, DevicesNoLongerPresentShowTheFallbackAndKeepTheirNames)
{
    addProject("P", {"A", "B"});
    KVutil_copyText(model_.multisampleForEdit(0)->MIDIoutDevice, "Gone Port");
    KVutil_copyText(model_.multisampleForEdit(0)->AudioInDevice, "Gone Card");
    KVutil_copyText(model_.multisampleForEdit(1)->MIDIoutDevice, "synth b");
    KVutil_copyText(model_.multisampleForEdit(1)->AudioInDevice, "CARD 2");
    // The channel choices are kept per device: the checks below use slot 0 with "Card 1", 1 with
    // "Card 2" and 2 with the plug-in. The value is a zero-based entry, so 2 picks the third one,
    // "In 3".
    model_.multisampleForEdit(1)->AudioInChannelL[1] = 2;
    model_.multisampleForEdit(1)->AudioInChannelR[1] = 1;

    model_.selectMultisample(0, true);
    auto* midiOut = child<QComboBox>("comboBox_string_msl_MIDIoutDevice");
    auto* audioIn = child<QComboBox>("comboBox_string_msl_AudioInDevice");
    auto* left = child<QComboBox>("comboBox_int_msl_AudioInChannelL");
    auto* right = child<QComboBox>("comboBox_int_msl_AudioInChannelR");
    EXPECT_EQ(midiOut->count(), 4);
    EXPECT_EQ(midiOut->currentText(), "-No MIDI Out-");
    EXPECT_EQ(audioIn->currentText(), "-No Audio In-");
    // The record keeps the names: the devices are used again once they are back.
    EXPECT_STREQ(model_.multisample(0)->MIDIoutDevice, "Gone Port");
    EXPECT_STREQ(model_.multisample(0)->AudioInDevice, "Gone Card");
    // Without a device there are no channels to offer, so the default is the only entry.
    EXPECT_EQ(left->count(), 1);
    EXPECT_EQ(left->currentText(), "Default");
    EXPECT_EQ(right->count(), 1);

    // A name differing in case is the same device; the stored choices pick
    // the device's channels, and showing them writes nothing.
    listener_.clear();
    model_.selectMultisample(1, true);
    EXPECT_EQ(midiOut->currentText(), "Synth B");
    EXPECT_EQ(audioIn->currentText(), "Card 2");
    EXPECT_EQ(left->count(), 4);
    EXPECT_EQ(left->currentText(), "In 3");
    EXPECT_EQ(right->currentText(), "In R");
    // Refilling the channel lists moves their current entry; that must not be reported as if the
    // user had chosen a channel.
    for (const std::string& entry : listener_.log)
        EXPECT_EQ(entry.find("Channel"), std::string::npos) << entry;

    // "-1" is the default, the last entry.
    model_.multisampleForEdit(1)->AudioInChannelL[0] = -1;
    audioIn->setCurrentText("Card 1");
    EXPECT_EQ(left->currentText(), "Default");
    EXPECT_EQ(left->count(), 3);
    // The default stands at index 2 in this list, yet the record keeps -1: the position shown is
    // not written back.
    EXPECT_EQ(model_.multisample(1)->AudioInChannelL[0], -1);

    // The plug-in leaves one "Default"; a choice made then is kept for it.
    audioIn->setCurrentText("-Vst Plugin-");
    EXPECT_EQ(left->count(), 1);
    EXPECT_EQ(right->count(), 1);
    EXPECT_EQ(left->currentText(), "Default");
    listener_.clear();
    // The list has a single entry, so picking it again would change no index and emit no signal;
    // the slot is called directly instead.
    panel->on_comboBox_int_msl_AudioInChannelL_currentIndexChanged(0);
    EXPECT_EQ(model_.multisample(1)->AudioInChannelL[2], 0);
    EXPECT_EQ(listener_.log, (KVlog{"onAudioInChannelLeftChanged(Default)"}));
}

TEST_F(InfoPanelTest, ShowingAMultisampleNeverRewritesItsRecord)
{
    addProject("P", {"A", "B"});
    KVmsl* a = model_.multisampleForEdit(0);
    KVmsl* b = model_.multisampleForEdit(1);
    KVutil_copyText(a->MIDIoutDevice, "Synth A");
    KVutil_copyText(a->AudioInDevice, "Card 1");
    KVutil_copyText(b->MIDIoutDevice, "Synth B");
    KVutil_copyText(b->AudioInDevice, "Card 2");
    b->AudioInChannelL[1] = -1;
    b->AudioInChannelR[1] = 7; // a channel the device does not have
    a->recordsettings.autoloop = 0;
    // The two layers differ here, so going from A to B really switches the loop controls, and a
    // handler that wrote back while they are being filled would be noticed.
    b->recordsettings.autoloop = 2;
    // Values a control cannot hold as they are.
    b->recordsettings.loopstart = 12.345;
    b->MIDIoutAttackVelocity = 200;
    b->recordsettings.clickpopred = 2;
    KVutil_copyText(b->recordsettings.xfadetype, "Wobbly");
    // Copied after the last edit, so the byte comparison below covers the whole record, including
    // the values the controls cannot show.
    const KVmsl before = *b;

    // A is shown first so that selecting B has to move the controls away from other values.
    model_.selectMultisample(0, true);
    model_.selectMultisample(1, true);
    EXPECT_EQ(std::memcmp(&before, b, sizeof before), 0);
    // Any loop mode other than 0 would need the group checked; the value 2 is then told apart by
    // its own radio button.
    EXPECT_TRUE(child<QGroupBox>("groupBox_char_msl_recordsettings_autoloop")->isChecked());
    EXPECT_TRUE(child<QRadioButton>("radioButton_char_msl_recordsettings_autoloop_2")->isChecked());
    // A fade type missing from the list selects no entry, rather than falling back to the first
    // one and storing it.
    EXPECT_EQ(child<QComboBox>("comboBox_string_msl_recordsettings_xfadetype")->currentIndex(), -1);
    // The box stops at 127 while the record still holds 200, as the byte comparison above has
    // shown.
    EXPECT_EQ(child<QSpinBox>("spinBox_short_msl_MIDIoutAttackVelocity")->value(), 127);
}
