/*
 * Offers three recording modes but stores them in two yes/no fields, which later decide the path
 * through the wizard. Automatic recording is preselected, and the project name page follows for
 * every choice.
 */
#include "RecordingModePage.h"

#include "ProjectWizardPageIds.h"

RecordingModePage::RecordingModePage(QWidget* parent) : RadioChoicePage(parent)
{
    setTitle(tr("Recording Mode"));
    setSubTitle(tr("Please select the recording mode."));
    // The empty name leaves semi-automatic without a field: it is the case where
    // project.recording_mode and project.plugin_recording are both false. SampleFormatPage::nextId
    // relies on this to skip the MIDI pages.
    buildChoices({tr("Automatic recording (MIDI instruments)"), tr("Semi-automatic recording"),
                  tr("Plugin recording (VST2/64 bit) - open VST Host first")},
                 {QStringLiteral("project.recording_mode"), QString(), QStringLiteral("project.plugin_recording")},
                 0,
                 tr("Use automatic recording for MIDI instruments. Kestrelvane will clone your MIDI gear fully "
                    "automatically.<br><br>Semi-automatic recording can be used for non-MIDI instruments that need "
                    "to be played by you note by note.<br><br>Use plugin recording to record your virtual "
                    "instruments (VST2 only). Please setup your plugin first. (Extras -> VST Host)<br><br>You can "
                    "change the recording mode anytime by clicking on the 'Auto' button next to the red recording "
                    "button."));
}

int RecordingModePage::nextId() const
{
    return ProjectNamePageId;
}
