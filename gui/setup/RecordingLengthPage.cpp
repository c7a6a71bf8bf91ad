/*
 * Asks for the note and release length in seconds and offers both as wizard fields. The
 * constructor builds and registers the two boxes; initializePage then loads the recording
 * preferences into them when the page is entered with Next. The loop question follows whatever the
 * lengths are.
 */
#include "RecordingLengthPage.h"

#include "ProjectWizardLayout.h"
#include "ProjectWizardPageIds.h"
#include "kv_prefs.h"

#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

RecordingLengthPage::RecordingLengthPage(QWidget* parent) : QWizardPage(parent)
{
    setTitle(tr("Recording Length"));
    setSubTitle(tr("Please enter the recording length for the keys that will be sampled."));
    noteLength = new QDoubleSpinBox;
    noteLength->setObjectName(QStringLiteral("doubleSpinBox_noteLength"));
    releaseLength = new QDoubleSpinBox;
    releaseLength->setObjectName(QStringLiteral("doubleSpinBox_releaseLength"));
    for (QDoubleSpinBox* box : {noteLength, releaseLength}) {
        // setValue clamps to this range, so a preference of 120 would show as 99.99. Zero is
        // allowed, which the description suggests as the release length for beginners.
        box->setRange(0.0, 99.99);
        box->setDecimals(2);
        box->setSingleStep(1.0);
    }
    auto* columns = new QHBoxLayout;
    columns->addLayout(labelledColumn(tr("Note Length (in seconds):"), noteLength));
    columns->addLayout(labelledColumn(tr("Release Length (in seconds):"), releaseLength));
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addWidget(descriptionLabel(
        tr("The recording length should be adapted to the sound to be sampled.<br><br>Try these values:<br><br>~5 s "
           "for drums<br>~12 s for pads/medium length tones<br>~25 s for pianos<br><br>The option to record release "
           "tails is only for advanced users. Beginners should set the release length to zero and adjust the "
           "release time in a sample player.")));
    // QWizard knows no default property for QDoubleSpinBox, so the property and its change signal
    // are named here; without them the fields could not be read.
    registerField("project.note_length", noteLength, "value", SIGNAL(valueChanged(double)));
    registerField("project.release_length", releaseLength, "value", SIGNAL(valueChanged(double)));
}

int RecordingLengthPage::nextId() const
{
    return AutoLoopPageId;
}

void RecordingLengthPage::initializePage()
{
    noteLength->setValue(g_prefs.recordsettings.notelength1);
    releaseLength->setValue(g_prefs.recordsettings.releaselength1);
}
