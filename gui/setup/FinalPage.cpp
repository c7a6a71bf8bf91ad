/*
 * Closes the wizard with instructions on recording, saving and exporting, and takes no input.
 */
#include "FinalPage.h"

#include "ProjectWizardLayout.h"

#include <QVBoxLayout>

FinalPage::FinalPage(QWidget* parent) : QWizardPage(parent)
{
    setTitle(tr("Project Configuration Completed"));
    setSubTitle(tr("Kestrelvane is now ready for recording."));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(descriptionLabel(
        tr("Important: After the recording is done you must save and export your project (menu Import/Export) to "
           "play your newly created instrument with your sampler.<br><br>By clicking on 'Finish' Kestrelvane will "
           "create your project and open the recording dialog.Click on 'Start' to begin the sampling "
           "process.<br><br>Whenever problems or questions arise take a look at the manual (Help menu).<br><br>You "
           "can start the Project Wizard anytime via the File menu.")));
}

int FinalPage::nextId() const
{
    // QWizard reads -1 as "no page follows" and offers Finish instead of Next. The inherited
    // nextId would go on to the next higher page ID, if there is one.
    return -1;
}
