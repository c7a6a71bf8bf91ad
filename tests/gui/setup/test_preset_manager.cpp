// The preset manager on its own: the preset list and descriptions, and the
// choice it hands to the main window.
#include "PresetManagerDialog.h"
#include "setup_fixture.h"

#include "kv_filesystem.h"
#include "kv_prefs.h"
#include "kv_screenshot.h"
#include "kv_test_support.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

#include <fcntl.h>

namespace {

class PresetManager : public SetupTest {
protected:
    QString presets() { return folder("Data/Presets"); }
    void write(const QString& name, const QByteArray& bytes = "preset")
    {
        ASSERT_TRUE(kvWriteFile((presets() + '/' + name).toStdString(), bytes));
    }
    PresetManagerDialog* open()
    {
        dialog = std::make_unique<PresetManagerDialog>();
        return dialog.get();
    }
    template <typename W>
    W* widget(const char* name) const
    {
        return kvChild<W>(dialog.get(), name);
    }
    QStringList presetNames() const
    {
        QStringList names;
        auto* list = widget<QListWidget>("listWidget_presets");
        for (int i = 0; i < list->count(); ++i)
            names << list->item(i)->text();
        return names;
    }
    void select(const QString& preset)
    {
        auto* list = widget<QListWidget>("listWidget_presets");
        list->setCurrentItem(list->findItems(preset, Qt::MatchExactly).value(0));
    }
    QString description() const { return widget<QPlainTextEdit>("plainTextEdit_description")->toPlainText(); }

    std::unique_ptr<PresetManagerDialog> dialog;
};

} // namespace

TEST_F(PresetManager, PresetsAndTheirDescriptions)
{
    write("Organ.KVprj");
    write("bass.KVprj");
    write("Organ.txt", QString("Drawbars 888000000\nLeslie: schnell, für Jazz").toUtf8());
    write("Pad.KVprj.KVprj");
    write("Lead.kvprj");
    write("Bell.KVprj");
    write("Bell.txt", "Gl\xf6" "ckchen");  // not UTF-8: read as Latin-1
    write("notes.txt");
    QDir().mkpath(presets() + "/Folder.KVprj");
    open();
    EXPECT_EQ(presetNames(), QStringList({"bass", "Bell", "Lead.kvprj", "Organ", "Pad"}));
    EXPECT_EQ(widget<QListWidget>("listWidget_presets")->selectedItems().value(0)->text(), "bass");
    EXPECT_EQ(description(), "No description file found!");
    select("Organ");
    EXPECT_EQ(description(), QString::fromUtf8("Drawbars 888000000\nLeslie: schnell, für Jazz"));
    EXPECT_EQ(dialog->result().presetFile, "Organ.KVprj");
    select("Bell");
    EXPECT_EQ(description(), QString::fromUtf8("Glöckchen"));
    // Each entry loads the very file it lists.
    select("Pad");
    EXPECT_EQ(dialog->result().presetFile, "Pad.KVprj.KVprj");
    EXPECT_EQ(description(), "No description file found!");
    select("Lead.kvprj");
    EXPECT_EQ(dialog->result().presetFile, "Lead.kvprj");
    widget<QListWidget>("listWidget_presets")->clearSelection();
    EXPECT_EQ(dialog->result().presetFile, "");
    EXPECT_EQ(description(), "No description file found!");
    EXPECT_EQ(dialog->result().presetsFolder, presets());
}

// A description that another program holds a lease on is refused at once,
// with its cause, and read when the preset is chosen again once the holder
// gave it back. The holder gives it back only when told, after the choice: a
// choice that waited for it would wait the kernel's whole lease-break time
// and then show the description.
TEST_F(PresetManager, ADescriptionAnotherProgramHoldsIsRefusedAtOnceWithItsCause)
{
    write("Bass.KVprj");
    write("Organ.KVprj");
    write("Organ.txt", "Drawbars 888000000");
    KVleaseHolder holder((presets() + "/Organ.txt").toStdString(), F_WRLCK, "", true);
    ASSERT_TRUE(holder.holding());
    open();
    select("Organ");
    EXPECT_EQ(description(), QString("The description file cannot be read now: %1.").arg(KV_HELD_BY_ANOTHER_PROGRAM));
    holder.writeBack();
    EXPECT_TRUE(holder.gaveBack());
    select("Bass");
    select("Organ");
    EXPECT_EQ(description(), "Drawbars 888000000");
}

TEST_F(PresetManager, NoPresetsFolder)
{
    open();
    EXPECT_TRUE(presetNames().isEmpty());
    EXPECT_EQ(description(), "No description file found!");
    const PresetManagerResult r = dialog->result();
    EXPECT_EQ(r.presetFile, "");
    EXPECT_EQ(r.presetsFolder, QString::fromStdString(data.path()) + "/Data/Presets");
}

TEST_F(PresetManager, TheChoice)
{
    write("Organ.KVprj");
    open();
    EXPECT_EQ(dialog->windowTitle(), "Preset Manager");
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowContextHelpButtonHint);
    // The first entries, and the settings' data path: a folder that outlives
    // a reboot, unlike the system's temporary one.
    PresetManagerResult r = dialog->result();
    EXPECT_EQ(r.presetFile, "Organ.KVprj");
    EXPECT_EQ(r.audioInDevice, "Card A");
    EXPECT_EQ(r.audioFormat, "11.025KHz, Mono, 8bit");
    EXPECT_EQ(r.midiOutDevice, "Synth Port");
    EXPECT_EQ(r.dataPath, QString::fromStdString(data.path()) + "/Data");
    EXPECT_EQ(r.midiOutChannel, 0);
    EXPECT_EQ(r.midiOutProgram, 0);
    EXPECT_FALSE(r.programChangeActive);

    // Channel and program count from 0 and stay inside what MIDI can send.
    auto* channel = widget<QSpinBox>("spinBox_midiOutChannel");
    auto* program = widget<QSpinBox>("spinBox_midiOutProgram");
    EXPECT_EQ(channel->maximum(), 15);
    EXPECT_EQ(program->maximum(), 127);
    channel->setValue(99);
    program->setValue(300);
    widget<QCheckBox>("checkBox_midiOutProgram_active")->click();
    auto choose = [this](const char* list, const char* text) {
        auto* w = widget<QListWidget>(list);
        w->setCurrentItem(w->findItems(text, Qt::MatchExactly).value(0));
    };
    choose("listWidget_audioInDevice", "Card B");
    choose("listWidget_audioFormat", "96KHz, Stereo, 24bit");
    choose("listWidget_midiOutDevice", "-Vst Plugin-");
    const QString samples = folder("Samples");
    prompts.choose(samples);
    widget<QPushButton>("pushButton_browseDataPath")->click();
    ASSERT_EQ(prompts.choosers.size(), 1);
    EXPECT_EQ(prompts.choosers[0].caption, "Select Datapath");
    EXPECT_EQ(prompts.choosers[0].kind, Prompt::ChooserKind::ExistingFolder);
    r = dialog->result();
    EXPECT_EQ(r.midiOutChannel, 15);
    EXPECT_EQ(r.midiOutProgram, 127);
    EXPECT_TRUE(r.programChangeActive);
    EXPECT_EQ(r.audioInDevice, "Card B");
    EXPECT_EQ(r.audioFormat, "96KHz, Stereo, 24bit");
    EXPECT_EQ(r.midiOutDevice, "-Vst Plugin-");
    EXPECT_EQ(r.dataPath, samples);
    // A cancelled chooser keeps the path.
    widget<QPushButton>("pushButton_browseDataPath")->click();
    EXPECT_EQ(dialog->result().dataPath, samples);
    // Nothing chosen in a list: an empty text.
    widget<QListWidget>("listWidget_audioFormat")->clearSelection();
    EXPECT_EQ(dialog->result().audioFormat, "");
}

TEST_F(PresetManager, Screenshot)
{
    write("Organ.KVprj");
    write("Organ.txt", "A drawbar organ, 888000000, with the Leslie on fast.");
    write("Strings.KVprj");
    open();
    select("Organ");
    const QImage shot = kvGrab(dialog.get());
    kvSaveImage(shot, "preset_manager");
    // The list and the chosen preset's description are on the picture.
    EXPECT_EQ(presetNames(), QStringList({"Organ", "Strings"}));
    EXPECT_EQ(description(), "A drawbar organ, 888000000, with the Leslie on fast.");
    EXPECT_GT(kvInkIn(shot, dialog.get(), widget<QListWidget>("listWidget_presets")->viewport()), 40);
    EXPECT_GT(kvInkIn(shot, dialog.get(), widget<QPlainTextEdit>("plainTextEdit_description")->viewport()), 40);
}
