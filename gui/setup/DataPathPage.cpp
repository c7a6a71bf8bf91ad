/*
 * Asks for the folder that will hold the project's samples. The path field is read-only, so its
 * text comes from the stored preference or from the folder dialog, and validatePage checks it
 * before the wizard moves on. nextId leaves out the audio input page when the project records from
 * a plug-in.
 */
#include "DataPathPage.h"

#include "ProjectWizardLayout.h"
#include "ProjectWizardPageIds.h"
#include "Prompt.h"
#include "kv_filesystem.h"
#include "kv_prefs.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVariant>

DataPathPage::DataPathPage(QWidget* parent) : QWizardPage(parent)
{
    setTitle(tr("Project's Data Path"));
    setSubTitle(tr("Please enter the project's data path."));
    auto* layout = new QGridLayout(this);
    auto* label = new QLabel(tr("Data Path:"));
    lineEdit = new QLineEdit;
    lineEdit->setObjectName(QStringLiteral("lineEdit_dataPath"));
    lineEdit->setReadOnly(true);
    label->setBuddy(lineEdit);
    auto* browse = new QPushButton(tr("Browse"));
    browse->setObjectName(QStringLiteral("pushButton_browse"));
    layout->addWidget(label, 0, 0);
    layout->addWidget(lineEdit, 0, 1);
    layout->addWidget(browse, 0, 2);
    layout->addWidget(descriptionLabel(tr("All recorded and imported samples will be stored to this location.")), 1,
                      1);
    // Shown with "/"; the record keeps the backslash form.
    lineEdit->setText(KVutil_toSlashPath(KVutil_fromRecordText(g_prefs.datapath, sizeof g_prefs.datapath)));
    // The name has no trailing asterisk, so the field is not mandatory: Next stays enabled with an
    // empty path, and validatePage tells the user why it is refused.
    registerField("project.data_path", lineEdit);
    connect(browse, SIGNAL(clicked()), this, SLOT(onBrowseButtonClicked()));
}

int DataPathPage::nextId() const
{
    return field(QStringLiteral("project.plugin_recording")).toBool() ? SampleFormatPageId : AudioInDevicePageId;
}

void DataPathPage::onBrowseButtonClicked()
{
    const QString folder =
        Prompt::existingFolder(nullptr, tr("Select Data Path"), KVutil_toSlashPath(lineEdit->text()));
    // An empty result leaves the old path in place.
    if (!folder.isEmpty())
        lineEdit->setText(KVutil_toSlashPath(folder));
}

bool DataPathPage::validatePage()
{
    const QString path = lineEdit->text();
    if (path.isEmpty()) {
        Prompt::critical(nullptr, tr("Error"), tr("Please enter a non-empty path."));
        return false;
    }
    const QByteArray bytes = KVutil_toSlashPath(path).toUtf8();
    if (!KVutil_isDirectory(bytes.constData())) {
        Prompt::critical(nullptr, tr("Error"), tr("This path does not exist. Please enter a valid path."));
        return false;
    }
    // A path cut to the record's field would name another folder.
    if (KVutil_toBackslashPath(path).toUtf8().size() >= KV_PATH_SIZE) {
        // The length counts UTF-8 bytes, not characters, and one byte is kept for the terminating
        // null: a path of exactly KV_PATH_SIZE bytes is already refused.
        Prompt::critical(nullptr, tr("Error"), tr("Filepath is too long!"));
        return false;
    }
    return true;
}
