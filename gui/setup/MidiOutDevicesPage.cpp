/*
 * Offers the names in g_midiOutNames as a list, starting at the device stored in the preferences,
 * and passes the chosen text through onCurrentTextChanged into the field
 * "project.midi_out_device".
 */
#include "MidiOutDevicesPage.h"

#include "ProjectWizardPageIds.h"
#include "kv_filesystem.h"
#include "kv_init.h"
#include "kv_prefs.h"

#include <QVariant>

MidiOutDevicesPage::MidiOutDevicesPage(QWidget* parent) : ListChoicePage(parent)
{
    setTitle(tr("MIDI Out Devices"));
    setSubTitle(tr("Please select this computer's MIDI output device to control your connected MIDI instrument."));
    buildList(QStringLiteral("project.midi_out_device"),
              tr("Kestrelvane will send MIDI notes to the unit and then record back the audio."));
}

int MidiOutDevicesPage::nextId() const
{
    return MidiOutSettingsPageId;
}

void MidiOutDevicesPage::initializePage()
{
    QStringList names;
    for (int i = 0; i < g_midiOutCount; ++i)
        names << KVutil_fromRecordText(g_midiOutNames[i], sizeof g_midiOutNames[i]);
    // Both sides are converted by the same function, so the exact comparison in fillList compares
    // like with like.
    fillList(names, KVutil_fromRecordText(g_prefs.MIDIoutDevice, sizeof g_prefs.MIDIoutDevice));
}

void MidiOutDevicesPage::onCurrentTextChanged(const QString& text)
{
    // setField works through the wizard, so it has an effect only once the page belongs to one.
    // That is why the list is filled in initializePage and not in the constructor.
    setField(fieldName, text);
}
