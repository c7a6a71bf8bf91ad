// The export dialogs as the user sees them: each one drawn offscreen, saved
// as a picture when KV_SHOTS_DIR names a folder, and its size following the
// controls a mode shows.
#include "export_command_fixture.h"

#include <QPixmap>
#include <QPlainTextEdit>

namespace {

QImage shoot(QWidget* w, const char* name)
{
    w->show();
    QApplication::processEvents();
    const QImage image = w->grab().toImage();
    const QByteArray shots = qgetenv("KV_SHOTS_DIR");
    if (!shots.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(shots));
        image.save(QString::fromLocal8Bit(shots) + "/" + name + ".png");
    }
    w->hide();
    return image;
}

} // namespace

using ExportDialogLooks = ExportCommandTest;

TEST_F(ExportDialogLooks, SettingsDialogInTwoModesAndTheNamingDialog)
{
    // Each dialog as the export command prepares it for its entry.
    auto prepared = [&](ExportSettingsDialog& d, const char* entry, ExportSettings word) {
        const ExportFormat format = KVexportFormatOf(kvExportEntryOf(entry));
        d.setMode(format.mode);
        d.setSettings(word);
        d.setAllowedOptions(format.mask);
        d.setWindowTitle(QString("Export Settings - ") + entry);
    };
    ExportSettingsDialog soundFont(&window);
    prepared(soundFont, "SoundFont2 (*.sf2)", 0x00020408);
    const QImage general = shoot(&soundFont, "export_settings_soundfont2");
    ExportSettingsDialog micro(&window);
    prepared(micro, "Korg Microsampler (*.msmpl_bank)", 0x00020410);
    const QImage microSampler = shoot(&micro, "export_settings_microsampler");

    ExportSettingsDialog volca(&window);
    prepared(volca, "Volca Sample", 0x00040408);
    const QImage volcaImage = shoot(&volca, "export_settings_volca");

    ASSERT_FALSE(general.isNull());
    // The dialog takes the size of what it shows: the microSAMPLER's loses
    // two rates and three option boxes and gains the info box, the volca's
    // loses two of its three groups.
    EXPECT_EQ(microSampler.width(), general.width());
    EXPECT_NE(microSampler.height(), general.height());
    EXPECT_LT(volcaImage.width(), general.width());
    EXPECT_LT(volcaImage.height(), general.height());

    ExportNamingDialog naming(&model, &window);
    naming.setWindowTitle("Wav Export");
    prompts.choose(QString::fromStdString(out));
    naming.findChild<QPushButton*>("pushButton_browse")->click();
    naming.findChild<QPushButton*>("pushButton_preview")->click();
    const QImage namingImage = shoot(&naming, "export_naming");
    EXPECT_EQ(namingImage.size(), QSize(487, 386));
    EXPECT_EQ(naming.findChild<QPlainTextEdit*>("plainTextEdit")->blockCount(), 6);
}
