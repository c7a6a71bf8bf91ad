/*
 * Asks for the new project's name and lets the wizard move on only when the name can be used. The
 * line edit is the field "project.name", which validatePage reads back and tests. The tests run in
 * a fixed order, and the first failure shows its message and keeps the user on the page.
 */
#include "ProjectNamePage.h"

#include "ProjectWizardLayout.h"
#include "ProjectWizardPageIds.h"
#include "Prompt.h"
#include "KestrelvaneModelValues.h"
#include "kv_filesystem.h"
#include "kv_keyfiles.h"
#include "kv_projects.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVariant>

ProjectNamePage::ProjectNamePage(QWidget* parent) : QWizardPage(parent)
{
    setTitle(tr("Project Name"));
    setSubTitle(tr("Please specify a name for the new project.<br><br>A project in Kestrelvane contains all the "
                   "necessary information (e.g. keyboard range, <br>multisample layers, loop settings, etc.) to "
                   "sample an instrument.<br><br>You can change the name anytime by double-clicking on it in the "
                   "project list."));
    auto* layout = new QGridLayout(this);
    auto* label = new QLabel(tr("Project Name:"));
    // The preset name gets no special treatment: if a project called "MyProject" exists,
    // validatePage refuses it like any other.
    auto* lineEdit = new QLineEdit(QStringLiteral("MyProject"));
    lineEdit->setObjectName(QStringLiteral("lineEdit_projectName"));
    label->setBuddy(lineEdit);
    layout->addWidget(label, 0, 0);
    layout->addWidget(lineEdit, 0, 1);
    // Placed in column 1, so the text lines up under the line edit and not under its label.
    layout->addWidget(descriptionLabel(tr("A project in Kestrelvane contains all the necessary information (e.g. "
                                          "keyboard range, multisample layers, loop settings, etc.) to sample an "
                                          "instrument.<br><br>You can change the name anytime by double-clicking "
                                          "on it in the project list.")),
                      1, 1);
    registerField("project.name", lineEdit);
}

int ProjectNamePage::nextId() const
{
    return DataPathPageId;
}

// QWizard calls this on Next or Finish; returning false keeps the page open with the typed text
// unchanged.
bool ProjectNamePage::validatePage()
{
    const QString name = field(QStringLiteral("project.name")).toString();
    if (name.isEmpty()) {
        Prompt::critical(nullptr, tr("Error"), tr("Please enter a project name."));
        return false;
    }
    // All later tests use the UTF-8 bytes, not the characters. With room for 47 bytes, 47 plain
    // letters fit, but 24 times "ä" makes 48 bytes and is refused.
    const QByteArray bytes = name.toUtf8();
    if (!ModelValues::isProjectNameFree(bytes.toStdString())) {
        Prompt::critical(nullptr, tr("Error"), tr("A project with that name already exists. Please enter a different name."));
        return false;
    }
    // The record keeps at most 47 bytes; a cut name would no longer be the
    // one the user typed, nor the one the file gets.
    if (bytes.size() >= KV_NAME_SIZE) {
        Prompt::critical(nullptr, tr("Error"), tr("Filename/Projectname is too long!"));
        return false;
    }
    // Zero-filled, so the buffer is a valid empty text even before the check writes its reason.
    char message[KV_MSG_SIZE] = {};
    // Comes last, so it sees only names that are not empty, not taken and short enough. Its own
    // message tells the user what is wrong with the name.
    if (!KVutil_checkFileName(bytes.constData(), message, sizeof message)) {
        Prompt::critical(nullptr, tr("Error"), KVutil_fromRecordText(message, sizeof message));
        return false;
    }
    return true;
}
