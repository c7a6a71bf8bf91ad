/*
 * Builds the wizard's static welcome page, which holds one text label, registers no field and
 * leads on to the recording mode page.
 */
#include "IntroPage.h"

#include "ProjectWizardLayout.h"
#include "ProjectWizardPageIds.h"

#include <QVBoxLayout>

IntroPage::IntroPage(QWidget* parent) : QWizardPage(parent)
{
    setTitle(tr("Introduction"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(descriptionLabel(
        tr("Welcome to the <b>Kestrelvane</b> Project Wizard. <br><br>The Project Wizard will help you to create a "
           "new project for sampling your instrument. If you are new to Kestrelvane it is strongly recommended to "
           "start with this wizard since it automates several complex manual settings. <br><br>You can disable the "
           "wizard at startup in the Preferences (Extras menu). <br><br>Checklist:<br><br>&nbsp;* connect "
           "your instrument to your audio interface<br>&nbsp;* check instrument's audio level<br>&nbsp;* optional: "
           "connect MIDI interface's MIDI out to instrument's MIDI in and check MIDI channel<br>")));
}

int IntroPage::nextId() const
{
    // The successor is named by id, so the page order does not depend on the numeric order of the
    // ids, which QWizardPage::nextId follows by default.
    return RecordingModePageId;
}
