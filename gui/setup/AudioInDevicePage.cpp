/*
 * Lets the user pick an audio input device and a left and right channel on it. initializePage
 * refills the list from g_audioInDevices and selects the stored device, or else the first one.
 * That selection fires currentTextChanged, and onCurrentTextChanged then fills both channel boxes.
 * List rows double as indices into g_audioInDevices, so the list has to keep the array's order and
 * must not be sorted.
 */
#include "AudioInDevicePage.h"

#include "ProjectWizardLayout.h"
#include "ProjectWizardPageIds.h"
#include "kv_filesystem.h"
#include "kv_init.h"
#include "kv_prefs.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QSpacerItem>
#include <QVBoxLayout>

AudioInDevicePage::AudioInDevicePage(QWidget* parent) : QWizardPage(parent)
{
    setTitle(tr("Audio In Device"));
    // Without a trailing line break: the header sizes a subtitle to keep its
    // line count, and one line of this sentence is wider than the window.
    setSubTitle(tr("Please select this computer's audio input device to which your instrument/mic is "
                   "connected."));
    list = new QListWidget;
    list->setObjectName(QStringLiteral("listWidget_audioInDevice"));
    list->setFocusPolicy(Qt::NoFocus);
    leftChannel = new QComboBox;
    leftChannel->setObjectName(QStringLiteral("comboBox_leftChannel"));
    rightChannel = new QComboBox;
    rightChannel->setObjectName(QStringLiteral("comboBox_rightChannel"));
    leftChannel->setMinimumWidth(130);
    rightChannel->setMinimumWidth(130);
    auto* leftLabel = new QLabel(tr("Left Channel:"));
    auto* rightLabel = new QLabel(tr("Right Channel:"));
    leftLabel->setBuddy(leftChannel);
    rightLabel->setBuddy(rightChannel);
    auto* channels = new QHBoxLayout;
    channels->addWidget(leftLabel);
    channels->addWidget(leftChannel);
    channels->addItem(new QSpacerItem(10, 2, QSizePolicy::Expanding, QSizePolicy::Minimum));
    channels->addWidget(rightLabel);
    channels->addWidget(rightChannel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list);
    layout->addLayout(channels);
    layout->addWidget(descriptionLabel(tr("Each Kestrelvane multisample layer in a project can have its own input, "
                                          "recording and auto-loop settings. The default settings can be set in "
                                          "the Preferences dialog.")));
    // Selecting a row from code fires this signal too, so initializePage needs no call of its own
    // to fill the channel boxes.
    connect(list, SIGNAL(currentTextChanged(QString)), this, SLOT(onCurrentTextChanged(QString)));
}

int AudioInDevicePage::nextId() const
{
    return SampleFormatPageId;
}

void AudioInDevicePage::initializePage()
{
    // The list's signals stay blocked while it is emptied and refilled, so the channel boxes are
    // not rebuilt for rows that are about to go.
    list->blockSignals(true);
    list->clear();
    for (int i = 0; i < g_audioInCount; ++i)
        list->addItem(KVutil_fromRecordText(g_audioInDevices[i].name, sizeof g_audioInDevices[i].name));
    list->blockSignals(false);
    const QString stored = KVutil_fromRecordText(g_prefs.AudioInDevice, sizeof g_prefs.AudioInDevice);
    const QList<QListWidgetItem*> matches = list->findItems(stored, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (!matches.isEmpty())
        list->setCurrentItem(matches.first());
    else if (list->count() > 0)
        list->setCurrentRow(0);
}

void AudioInDevicePage::onCurrentTextChanged(const QString&)
{
    // The row, not the text, picks the device, so two devices with the same name keep their own
    // channels. With no current item the row is -1, which the range check turns away.
    const int row = list->currentRow();
    if (row < 0 || row >= g_audioInCount)
        return;
    for (QComboBox* box : {leftChannel, rightChannel}) {
        box->clear();
        for (const std::string& name : g_audioInDevices[row].channelNames)
            box->addItem(QString::fromStdString(name));
        // The last of three channels has index 2; a box without channels stays at -1.
        if (box->count() > 0)
            box->setCurrentIndex(box->count() - 1);
    }
}
