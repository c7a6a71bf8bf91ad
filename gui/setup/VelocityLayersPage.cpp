/*
 * Asks for the number of velocity layers, 1 to 127, and publishes it as project.velocity_layers.
 * The key step page follows.
 */
#include "VelocityLayersPage.h"

#include "ProjectWizardLayout.h"
#include "ProjectWizardPageIds.h"

#include <QSpinBox>
#include <QVBoxLayout>

VelocityLayersPage::VelocityLayersPage(QWidget* parent) : QWizardPage(parent)
{
    setTitle(tr("Velocity Layers"));
    setSubTitle(tr("Please enter the number of velocity layers."));
    layers = new QSpinBox;
    layers->setObjectName(QStringLiteral("spinBox_velocityLayers"));
    layers->setRange(1, 127);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(labelledColumn(tr("Velocity Layers:"), layers));
    layout->addWidget(descriptionLabel(
        tr("For each velocity layer Kestrelvane will create a dedicated multisample within the project.<br>If your "
           "instrument is not velocity-sensitive just keep 1. Otherwise 2 to 4 layers might be ok.<br><br>More "
           "velocity layers increase the required storage space and the time to record your instrument.")));
    // QWizard reads a QSpinBox's value by default, so no property or signal is named, unlike for
    // the double boxes of RecordingLengthPage.
    registerField("project.velocity_layers", layers);
}

int VelocityLayersPage::nextId() const
{
    return KeyStepPageId;
}

void VelocityLayersPage::initializePage()
{
    // A fixed start, not a preference: a count entered earlier is dropped when the page is entered
    // again with Next.
    layers->setValue(1);
}
