/*
 * Collects the template and folder of a set export and lets the dialog be accepted only after its
 * checks. Preview and export both go through checkedProject(), so the keys' flags are fresh before
 * the preview reads them. Export tests the folder first, then the project, then the template's
 * tokens; a failed test or a declined warning leaves the dialog open with its input. The model is
 * only borrowed and must outlive the dialog.
 */
#include "ExportNamingDialog.h"
#include "ui_ExportNamingDialog.h"

#include "ExportWriters.h"
#include "KestrelvaneModel.h"
#include "Prompt.h"
#include "kv_export.h"
#include "kv_filesystem.h"
#include "kv_keysample.h"
#include "kv_util.h"

#include <QFileInfo>

ExportNamingDialog::ExportNamingDialog(KestrelvaneModel* model, QWidget* parent)
    : QDialog(parent), ui(new Ui::ExportNamingDialog), model_(model)
{
    // setupUi() also connects the on_<widget>_<signal> slots by name, so renaming a widget or a
    // slot on one side only cuts the connection without a compile error.
    ui->setupUi(this);
    ui->lineEdit_namingScheme->setText(QString::fromLatin1(KV_EXPORT_LONG_TEMPLATE));
}

// Defined here because unique_ptr needs the complete Ui type to delete it, and the header only
// declares that type.
ExportNamingDialog::~ExportNamingDialog() = default;

QString ExportNamingDialog::nameTemplate() const
{
    return ui->lineEdit_namingScheme->text();
}

QString ExportNamingDialog::exportDirectory() const
{
    return ui->lineEdit_destinationFolder->text();
}

void ExportNamingDialog::on_pushButton_longDefault_clicked()
{
    ui->lineEdit_namingScheme->setText(QString::fromLatin1(KV_EXPORT_LONG_TEMPLATE));
}

void ExportNamingDialog::on_pushButton_shortDefault_clicked()
{
    ui->lineEdit_namingScheme->setText(QString::fromLatin1(KV_EXPORT_SHORT_TEMPLATE));
}

void ExportNamingDialog::on_pushButton_browse_clicked()
{
    // Shown with "/", as every path the user sees.
    const QString folder = Prompt::existingFolder(nullptr, tr("Select Export Directory"), QString());
    // An empty answer keeps the folder already entered.
    if (!folder.isEmpty())
        ui->lineEdit_destinationFolder->setText(folder);
}

const KVprj* ExportNamingDialog::checkedProject()
{
    const KVprj* project = model_ ? model_->currentProject() : nullptr;
    // The default text is shown when there is no model or project; otherwise the pre-check gets
    // the buffer for its own message.
    char message[KV_MSG_SIZE] = "There is nothing to export.";
    // A project can only be set when model_ is, so the dereference after the first test is valid.
    if (project && model_->checkProjectForExport(model_->currentProjectIndex(), message) == KV_EXPORT_CHECK_OK)
        return project;
    Prompt::information(this, tr("Export Error"), KVutil_fromRecordText(message));
    return nullptr;
}

void ExportNamingDialog::on_pushButton_preview_clicked()
{
    ui->plainTextEdit->clear();
    const KVprj* project = checkedProject();
    if (!project)
        return;
    // Kept in a local for the whole loop, since constData() points into it. The local hides the
    // method of the same name.
    const QByteArray nameTemplate = ui->lineEdit_namingScheme->text().toUtf8();
    // Bounds the index into the multisamples: a negative count becomes 0 and lists nothing.
    const int count = std::max(0, std::min<int>(project->multisampleCount, KV_MAX_MULTISAMPLES));
    for (int m = 0; m < count; ++m) {
        const KVmsl& layer = project->multisamples[m];
        // Layers mapped by aftertouch are left out of the preview.
        if (layer.mappingsettings.mapTo != 0)
            continue;
        // The layer's range is cut to 0..KV_KEYS - 1; if its start lies above its end, the loop
        // does not run.
        for (int k = std::max<int>(0, layer.KBrangeIn); k <= std::min<int>(KV_KEYS - 1, layer.KBrangeOut); ++k)
            if (layer.keys[k].selected && layer.keys[k].hasSample)
                ui->plainTextEdit->appendPlainText(KVutil_fromRecordText(
                    ExportWriters::expandNameTemplate(project, m, k, nameTemplate.constData()).c_str()));
    }
}

void ExportNamingDialog::on_pushButton_export_clicked()
{
    // Only the check uses the slash form; exportDirectory() goes on returning the field's text.
    const QString folder = KVutil_toSlashPath(exportDirectory());
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        Prompt::information(this, tr("Info"), tr("Please enter a valid export directory!"));
        return;
    }
    if (!checkedProject())
        return;

    const QString scheme = nameTemplate();
    // One token of each pair is enough, and the search is case-sensitive. "<#msi#>" does not
    // contain "<#ms#>", so both must be looked for. The template "<#mn#>" alone passes the key
    // test and brings up only the layer warning.
    const bool noKeyToken = !scheme.contains(QLatin1String("<#mn#>")) && !scheme.contains(QLatin1String("<#n#>"));
    const bool noLayerToken =
        !scheme.contains(QLatin1String("<#ms#>")) && !scheme.contains(QLatin1String("<#msi#>"));
    if (noKeyToken || noLayerToken) {
        QString text;
        if (noKeyToken)
            text += tr("WARNING: The naming scheme does not contain \"<#mn#>\" or \"<#n#>\". This might result in "
                       "name conflicts.\r\n\r\n");
        if (noLayerToken)
            text += tr("WARNING: the AIFF - Name does not contain the name (\"<#ms#>\") or the index (\"<#msi#>\")"
                       "of the Multi-Sample(s).  This might result in name conflicts.\r\n"
                       "Add \"<#ms#>\") and/or \"<#msi#>\" if the Project has more than one Multi-Sample."
                       "\r\n\r\n");
        text += tr("Do you want to continue anyhow?");
        // Any answer but Yes returns to the dialog, where the template can be changed.
        if (Prompt::question(this, tr("Continue?"), text, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
            return;
    }
    accept();
}

void ExportNamingDialog::on_pushButton_cancel_clicked()
{
    reject();
}
