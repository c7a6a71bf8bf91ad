/*
 * Asks where in a sample the loop should begin, at 30, 50 or 70 percent of its length, with one
 * project field name for each choice. The answer does not affect the route, since this page ends
 * the auto-loop branch of the wizard.
 */
#include "AutoLoopSettingsTwoPage.h"

#include "ProjectWizardPageIds.h"

AutoLoopSettingsTwoPage::AutoLoopSettingsTwoPage(QWidget* parent) : RadioChoicePage(parent)
{
    setTitle(tr("Auto Loop"));
    setSubTitle(tr("Please select the auto loop mode."));
    buildChoices({tr("Loop starts at 30% of the sample's length"), tr("Loop starts at 50% of the sample's length"),
                  tr("Loop starts at 70% of the sample's length")},
                 {QStringLiteral("project.auto_loop_thirty"), QStringLiteral("project.auto_loop_fifty"),
                  QStringLiteral("project.auto_loop_seventy")},
                 1,
                 tr("Auto-Loop Settings (2 of 2)<br><br>Specify the starting point of the loop.<br>If your "
                    "instrument's sound takes longer to reach the sustain phase you should select 70%.<br>In most "
                    "cases 50% produces good results. <br><br>Kestrelvane is capable of creating inaudible loops. For "
                    "optimum results and how to work with the various loop markers you should refer to the "
                    "operation manual (Help menu)."));
}

int AutoLoopSettingsTwoPage::nextId() const
{
    // AutoLoopPage leads to the same page when auto-loop is off, so both routes meet here.
    return FinalPageId;
}
