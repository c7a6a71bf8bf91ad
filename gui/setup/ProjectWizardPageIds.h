// The pages of the project wizard. Each passes its answers on as the wizard's
// named fields ("project.*") and decides which page follows; the pages that
// show settings or device lists fill themselves anew each time they are
// entered with Next.
#pragma once

// Page ids, in the order the wizard builds them.
enum ProjectWizardPageId : int {
    IntroPageId = 0,
    RecordingModePageId,
    ProjectNamePageId,
    DataPathPageId,
    AudioInDevicePageId,
    SampleFormatPageId,
    MidiOutDevicesPageId,
    MidiOutSettingsPageId,
    SamplingRangePageId,
    VelocityLayersPageId,
    KeyStepPageId,
    RecordingLengthPageId,
    AutoLoopPageId,
    AutoLoopSettingsOnePageId,
    AutoLoopSettingsTwoPageId,
    FinalPageId,
    ProjectWizardPageCount
};
