/*
 * Offers auto-loop on or off as radio choices, and the answer decides whether the settings pages
 * follow or the final page.
 */
#include "AutoLoopPage.h"

#include "ProjectWizardPageIds.h"

#include <QVariant>

AutoLoopPage::AutoLoopPage(QWidget* parent) : RadioChoicePage(parent)
{
    setTitle(tr("Auto Loop"));
    setSubTitle(tr("Please select the auto-loop mode."));
    buildChoices({tr("Auto-Loop ON"), tr("Auto-Loop OFF")}, {QStringLiteral("project.auto_loop"), QString()}, 1,
                 tr("Create sustained samples with this option. When activated Kestrelvane will search for optimum "
                    "loop points in all samples during recording. When exporting all loops and crossfades will be "
                    "rendered.<br><br>"));
}

int AutoLoopPage::nextId() const
{
    // The field is read afresh on each call, so a changed choice reroutes the wizard.
    return field(QStringLiteral("project.auto_loop")).toBool() ? AutoLoopSettingsOnePageId : FinalPageId;
}
