/*
 * Collects the MIDI channel and program in two spin boxes, presets them from the preferences and
 * publishes the shown numbers as wizard fields.
 */
#include "MidiOutSettingsPage.h"

#include "ProjectWizardLayout.h"
#include "ProjectWizardPageIds.h"
#include "kv_prefs.h"

#include <QHBoxLayout>
#include <QSpinBox>
#include <QVBoxLayout>

MidiOutSettingsPage::MidiOutSettingsPage(QWidget* parent) : QWizardPage(parent)
{
    setTitle(tr("MIDI Out Settings"));
    setSubTitle(tr("Please specify the MIDI output channel and the MIDI program."));
    channel = new QSpinBox;
    channel->setObjectName(QStringLiteral("spinBox_midiOutChannel"));
    channel->setRange(1, 16);
    // 0 sends no program change; 1..128 are the programs 0..127.
    program = new QSpinBox;
    program->setObjectName(QStringLiteral("spinBox_midiOutProgram"));
    program->setRange(0, 128);
    auto* columns = new QHBoxLayout;
    columns->addLayout(labelledColumn(tr("MIDI Channel:"), channel));
    columns->addLayout(labelledColumn(tr("MIDI Program:"), program));
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addWidget(descriptionLabel(tr("The channel has to match your instrument's MIDI receive "
                                          "channel.<br><br>If you don't want Kestrelvane to send program changes "
                                          "set MIDI Program to 0.")));
    // The fields carry the numbers as displayed: channel 1 here corresponds to 0 in the
    // preferences, and program 0 means that none is sent.
    registerField("project.midi_out_channel", channel);
    registerField("project.midi_out_program", program);
}

int MidiOutSettingsPage::nextId() const
{
    return SamplingRangePageId;
}

void MidiOutSettingsPage::initializePage()
{
    // The preferences count channels from 0, so 0 is shown as 1 and 15 as 16.
    channel->setValue(g_prefs.MIDIoutChannel + 1);
    // Stored programs count from 0 as well, but 0 is taken here for "off". An active program 0
    // shows as 1 and 127 as 128; an inactive one shows as 0 whatever number is stored.
    program->setValue(g_prefs.MIDIoutProgram_active != 0 ? g_prefs.MIDIoutProgram + 1 : 0);
}
