/*
 * Offers six keyboard sizes, each with its own checked-state field, so the answer is the one field
 * that is true. Entering with Next starts again at 61 keys.
 */
#include "SamplingRangePage.h"

#include "ProjectWizardPageIds.h"

#include <QRadioButton>

SamplingRangePage::SamplingRangePage(QWidget* parent) : RadioChoicePage(parent)
{
    setTitle(tr("Sampling Range"));
    setSubTitle(tr("Please select the sampling range."));
    // Texts and fields pair up by position and [2] picks the 61-key button, so a moved choice must
    // change all of them together. The preselected first button lasts only until initializePage
    // runs.
    keys61 = buildChoices({tr("37 Keys"), tr("49 Keys"), tr("61 Keys"), tr("76 Keys"), tr("88 Keys"), tr("128 Keys")},
                          {QStringLiteral("project.sampling_range_37"), QStringLiteral("project.sampling_range_49"),
                           QStringLiteral("project.sampling_range_61"), QStringLiteral("project.sampling_range_76"),
                           QStringLiteral("project.sampling_range_88"), QStringLiteral("project.sampling_range_128")},
                          0, tr("How many octaves do you want to sample?"))[2];
}

int SamplingRangePage::nextId() const
{
    return VelocityLayersPageId;
}

void SamplingRangePage::initializePage()
{
    keys61->setChecked(true);
}
