/*
 * Lists the preset projects of one folder and gathers the settings for a project made from one of
 * them. The constructor fills all lists, and selecting a preset leads to the slot that loads its
 * description from a text file beside it. Devices and formats come from the program's global
 * tables, and the data path starts from the preferences. Choices stay in the widgets; this code
 * writes none of them back to the preferences.
 */
#include "PresetManagerDialog.h"

#include "ui_PresetManagerDialog.h"

#include "Prompt.h"
#include "kv_filesystem.h"
#include "kv_init.h"
#include "kv_prefs.h"
#include "kv_wav.h"

#include <QDir>
#include <QFile>

namespace {

const QString kPresetExtension = QStringLiteral(".KVprj");

// Fills a list and selects its first entry.
void fillList(QListWidget* list, const QStringList& names)
{
    list->addItems(names);
    if (list->count() > 0)
        list->setCurrentRow(0);
}

// Reads the selection, not the current item, and returns an empty string when nothing is selected,
// as in an empty list.
QString selectedText(const QListWidget* list)
{
    const QList<QListWidgetItem*> selected = list->selectedItems();
    return selected.isEmpty() ? QString() : selected.first()->text();
}

} // namespace

// The folder is worked out once here, so the listing and the descriptions use the same place for
// as long as the dialog lives.
PresetManagerDialog::PresetManagerDialog(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::PresetManagerDialog>()), folder(presetsFolder())
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    // Shown without every ".KVprj"; each entry keeps its file's real name,
    // so "Lead.kvprj" and "Pad.KVprj.KVprj" load the file that was listed.
    const QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("*") + kPresetExtension},
                                                           QDir::Files | QDir::NoDotAndDotDot,
                                                           QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& file : files) {
        // exists() is false for a link whose target is gone, so such an entry is not offered.
        if (!file.exists())
            continue;
        QString name = file.fileName();
        // The name filter ignores case, but this removal does not, and it takes out every
        // occurrence. "Pad.KVprj.KVprj" is shown as "Pad", while "Lead.kvprj" is listed with its
        // full name.
        name.remove(kPresetExtension, Qt::CaseSensitive);
        auto* item = new QListWidgetItem(name, ui->listWidget_presets);
        item->setData(Qt::UserRole, file.fileName());
    }
    // Selecting row 0 fires the selection slot, which setupUi has already connected. An empty list
    // fires nothing, so the slot is called directly to put its message in the description box.
    if (ui->listWidget_presets->count() > 0)
        ui->listWidget_presets->setCurrentRow(0);
    else
        on_listWidget_presets_itemSelectionChanged();

    // The settings' data path: recordings must outlive a reboot, which the
    // system's temporary folder does not promise.
    ui->lineEdit_dataPath->setText(KVutil_toSlashPath(KVutil_fromRecordText(g_prefs.datapath, sizeof g_prefs.datapath)));

    QStringList audioIn;
    for (int i = 0; i < g_audioInCount; ++i)
        audioIn << KVutil_fromRecordText(g_audioInDevices[i].name, sizeof g_audioInDevices[i].name);
    // This and the two lists below start at their first entry, not at the device or format stored
    // in the preferences.
    fillList(ui->listWidget_audioInDevice, audioIn);
    QStringList formats;
    for (const KVformatName& format : g_formatNames)
        formats << QString::fromLatin1(format.name);
    fillList(ui->listWidget_audioFormat, formats);
    QStringList midiOut;
    for (int i = 0; i < g_midiOutCount; ++i)
        midiOut << KVutil_fromRecordText(g_midiOutNames[i], sizeof g_midiOutNames[i]);
    fillList(ui->listWidget_midiOutDevice, midiOut);
}

// Defined here because unique_ptr needs the complete Ui::PresetManagerDialog, which the header
// only declares.
PresetManagerDialog::~PresetManagerDialog() = default;

QString PresetManagerDialog::presetsFolder()
{
    return KVutil_toSlashPath(KVutil_fromRecordText(g_dataFolder, sizeof g_dataFolder)) +
           QStringLiteral("/Data/Presets");
}

PresetManagerResult PresetManagerDialog::result() const
{
    PresetManagerResult r;
    r.presetsFolder = QDir(folder).absolutePath();
    const QList<QListWidgetItem*> presets = ui->listWidget_presets->selectedItems();
    if (!presets.isEmpty())
        r.presetFile = presets.first()->data(Qt::UserRole).toString();
    r.dataPath = ui->lineEdit_dataPath->text();
    r.audioInDevice = selectedText(ui->listWidget_audioInDevice);
    r.audioFormat = selectedText(ui->listWidget_audioFormat);
    r.midiOutDevice = selectedText(ui->listWidget_midiOutDevice);
    r.midiOutChannel = ui->spinBox_midiOutChannel->value();
    r.midiOutProgram = ui->spinBox_midiOutProgram->value();
    r.programChangeActive = ui->checkBox_midiOutProgram_active->isChecked();
    return r;
}

void PresetManagerDialog::on_listWidget_presets_itemSelectionChanged()
{
    // This text stays when nothing is selected and when the file cannot be opened for a reason
    // other than being held by another program.
    QString text = tr("No description file found!");
    const QString entry = selectedText(ui->listWidget_presets);
    if (!entry.isEmpty()) {
        QFile file;
        std::string reason;
        // The path is built from the shown text, not the real file name: "Pad" reads "Pad.txt",
        // and "Lead.kvprj" reads "Lead.kvprj.txt".
        if (KVutil_openForReading(&file, (folder + '/' + entry + QStringLiteral(".txt")).toUtf8().constData(),
                                  &reason)) {
            const QByteArray bytes = file.readAll();
            // QByteArray keeps a zero byte after its data, so one byte more than size() may be
            // read: 5 bytes of text are passed as 6, and an empty file as 1.
            text = KVutil_fromRecordText(bytes.constData(), static_cast<size_t>(bytes.size()) + 1);
        } else if (reason == KV_HELD_BY_ANOTHER_PROGRAM) {
            // Refused rather than waited for: choosing the preset again reads it.
            text = tr("The description file cannot be read now: %1.").arg(QString::fromStdString(reason));
        }
    }
    ui->plainTextEdit_description->setPlainText(text);
}

void PresetManagerDialog::on_pushButton_browseDataPath_clicked()
{
    // Only the line edit changes; the data path in the preferences stays as it is. An empty result
    // keeps the current text.
    const QString chosen = Prompt::existingFolder(this, tr("Select Datapath"), QString());
    if (!chosen.isEmpty())
        ui->lineEdit_dataPath->setText(KVutil_toSlashPath(chosen));
}
