/*
 * Asks how complex the instrument's sound is, and continues with the page for the loop's starting
 * point whatever the answer.
 */
#include "AutoLoopSettingsOnePage.h"

#include "ProjectWizardPageIds.h"

AutoLoopSettingsOnePage::AutoLoopSettingsOnePage(QWidget* parent) : RadioChoicePage(parent)
{
    setTitle(tr("Auto Loop"));
    setSubTitle(tr("Please select the auto-loop mode."));
    // Labels and field names are matched by position, so a choice added to one list needs its
    // entry at the same place in the other.
    buildChoices({tr("Simple (e.g. organs, raw synthesizer waveforms, static sounds)"),
                  tr("Intermediate (e.g. pads, voices, drum loops)"),
                  tr("Complex (e.g. decaying sounds, swells, drones, rich modulated pads)")},
                 {QStringLiteral("project.auto_loop_simple"), QStringLiteral("project.auto_loop_intermediate"),
                  QStringLiteral("project.auto_loop_complex")},
                 1,
                 tr("Auto-Loop Settings (1 of 2)<br><br>Select a template to tell Kestrelvane a little bit about "
                    "the complexity and about the motion<br>in the sound of your instrument.<br><br>"));
}

int AutoLoopSettingsOnePage::nextId() const
{
    return AutoLoopSettingsTwoPageId;
}
