/*
 * Lists the known sample formats and keeps the selected one as text in project.sample_format. The
 * wizard's path also forks here by recording mode.
 */
#include "SampleFormatPage.h"

#include "ProjectWizardPageIds.h"
#include "kv_filesystem.h"
#include "kv_prefs.h"
#include "kv_wav.h"

#include <QVariant>

SampleFormatPage::SampleFormatPage(QWidget* parent) : ListChoicePage(parent)
{
    setTitle(tr("Sample Format"));
    setSubTitle(tr("Please select the audio input sampling frequency and bit depth.<br>"));
    buildList(QStringLiteral("project.sample_format"),
              tr("During export you can always do upsampling/downsampling. This means you can record at <br>high "
                 "resolution and export a performance-optimized software instrument at lower resolution later "
                 "on."));
}

int SampleFormatPage::nextId() const
{
    // Automatic recording goes through the MIDI device page, plugin recording starts at the MIDI
    // settings, and semi-automatic goes straight to the sampling range.
    if (field(QStringLiteral("project.recording_mode")).toBool())
        return MidiOutDevicesPageId;
    return field(QStringLiteral("project.plugin_recording")).toBool() ? MidiOutSettingsPageId : SamplingRangePageId;
}

void SampleFormatPage::initializePage()
{
    QStringList names;
    for (const KVformatName& format : g_formatNames)
        names << QString::fromLatin1(format.name);
    // A stored format that matches no listed name falls back to the first row.
    fillList(names, KVutil_fromRecordText(g_prefs.AudioInFormat, sizeof g_prefs.AudioInFormat));
}

void SampleFormatPage::onCurrentTextChanged(const QString& text)
{
    // The field is registered on the page itself, so this ends in setChoice; the page must already
    // belong to a wizard.
    setField(fieldName, text);
}
