/*
 * Asks for the distance between sampled keys and offers it to the wizard as the field
 * "project.key_step", preset from the preferences when the page is initialized.
 */
#include "KeyStepPage.h"

#include "ProjectWizardLayout.h"
#include "ProjectWizardPageIds.h"
#include "kv_prefs.h"

#include <QSpinBox>
#include <QVBoxLayout>

KeyStepPage::KeyStepPage(QWidget* parent) : QWizardPage(parent)
{
    setTitle(tr("Key Step"));
    setSubTitle(tr("Please enter the key step."));
    step = new QSpinBox;
    step->setObjectName(QStringLiteral("spinBox_keyStep"));
    step->setRange(1, 99);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(labelledColumn(tr("Key Step:"), step));
    layout->addWidget(descriptionLabel(
        tr("The key step is the distance between the keys that will be sampled. If you want to sample "
           "chromatically, you should enter 1. When sampling MIDI gear, a key step of 6 (every 6th note) often is "
           "sufficient. <br><br>Use as high values as possible to save sample space and time.")));
    registerField("project.key_step", step);
}

int KeyStepPage::nextId() const
{
    return RecordingLengthPageId;
}

// Overwrites the spin box whenever QWizard initializes the page. The range set in the constructor
// clamps the preference, so 0 would show as 1 and 120 as 99.
void KeyStepPage::initializePage()
{
    // The keyboard panel's step selection uses the same value.
    step->setValue(g_prefs.stepSelectInterval);
}
