// Answers the project wizard's pages the way a user does: sets the shown
// page's widgets and presses Next, or Finish on the last page. Works on a
// wizard the test shows itself and on one running modally (from a modal
// answerer).
#pragma once

#include "kv_prompt_double.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QWizard>

struct KVwizardAnswers {
    enum Mode { Automatic, SemiAutomatic, Plugin };
    Mode mode = Automatic;
    // Empty texts and negative numbers keep what the page shows.
    QString name;
    QString dataPath;  // chosen with Browse
    QString audioInDevice;
    int leftChannel = -1;
    int rightChannel = -1;
    QString sampleFormat;
    QString midiOutDevice;
    int midiOutChannel = -1;
    int midiOutProgram = -1;
    QString keys;  // "37 Keys" ... "128 Keys"
    int velocityLayers = -1;
    int keyStep = -1;
    double noteLength = -1;
    double releaseLength = -1;
    bool autoLoop = false;
    QString loopTemplate;  // "Simple", "Intermediate", "Complex"
    QString loopStart;     // "30%", "50%", "70%"
};

// Answers for the test rig's fluidsynth (JACK client `fluid`) as the
// instrument: both its outputs in `format`, its MIDI input on channel 1, the
// flute (program 73, wizard program 74), 37 keys from 48, auto-looped with
// the simple template. Tests set the rest.
inline KVwizardAnswers kvFluidFluteAnswers(const QString& fluid, const QString& format)
{
    KVwizardAnswers a;
    a.audioInDevice = fluid;
    a.leftChannel = 0;
    a.rightChannel = 1;
    a.sampleFormat = format;
    a.midiOutDevice = fluid + ":midi_00";
    a.midiOutChannel = 1;
    a.midiOutProgram = 74;
    a.keys = "37 Keys";
    a.autoLoop = true;
    a.loopTemplate = "Simple";
    return a;
}

inline void kvClickRadio(QWidget* page, const QString& textPart)
{
    for (QRadioButton* radio : page->findChildren<QRadioButton*>()) {
        if (radio->text().contains(textPart)) {
            radio->click();
            return;
        }
    }
    ADD_FAILURE() << "no radio button " << textPart.toStdString();
}

inline void kvChooseListItem(QListWidget* list, const QString& text)
{
    const QList<QListWidgetItem*> items = list->findItems(text, Qt::MatchExactly);
    if (items.isEmpty()) {
        ADD_FAILURE() << "no list entry " << text.toStdString();
        return;
    }
    list->setCurrentItem(items.first());
}

// Answers the current page; returns its id.
inline int kvAnswerWizardPage(QWizard* wizard, const KVwizardAnswers& a, KVpromptDouble* prompts)
{
    QWidget* page = wizard->currentPage();
    const int id = wizard->currentId();
    switch (id) {
    case 1:
        kvClickRadio(page, a.mode == KVwizardAnswers::Automatic       ? QStringLiteral("Automatic")
                           : a.mode == KVwizardAnswers::SemiAutomatic ? QStringLiteral("Semi-automatic")
                                                                      : QStringLiteral("Plugin"));
        break;
    case 2:
        if (!a.name.isNull())
            page->findChild<QLineEdit*>("lineEdit_projectName")->setText(a.name);
        break;
    case 3:
        if (!a.dataPath.isEmpty()) {
            prompts->choose(a.dataPath);
            page->findChild<QPushButton*>("pushButton_browse")->click();
        }
        break;
    case 4:
        if (!a.audioInDevice.isEmpty())
            kvChooseListItem(page->findChild<QListWidget*>("listWidget_audioInDevice"), a.audioInDevice);
        if (a.leftChannel >= 0)
            page->findChild<QComboBox*>("comboBox_leftChannel")->setCurrentIndex(a.leftChannel);
        if (a.rightChannel >= 0)
            page->findChild<QComboBox*>("comboBox_rightChannel")->setCurrentIndex(a.rightChannel);
        break;
    case 5:
        if (!a.sampleFormat.isEmpty())
            kvChooseListItem(page->findChild<QListWidget*>("listWidget_choice"), a.sampleFormat);
        break;
    case 6:
        if (!a.midiOutDevice.isEmpty())
            kvChooseListItem(page->findChild<QListWidget*>("listWidget_choice"), a.midiOutDevice);
        break;
    case 7:
        if (a.midiOutChannel >= 0)
            page->findChild<QSpinBox*>("spinBox_midiOutChannel")->setValue(a.midiOutChannel);
        if (a.midiOutProgram >= 0)
            page->findChild<QSpinBox*>("spinBox_midiOutProgram")->setValue(a.midiOutProgram);
        break;
    case 8:
        if (!a.keys.isEmpty())
            kvClickRadio(page, a.keys);
        break;
    case 9:
        if (a.velocityLayers >= 0)
            page->findChild<QSpinBox*>("spinBox_velocityLayers")->setValue(a.velocityLayers);
        break;
    case 10:
        if (a.keyStep >= 0)
            page->findChild<QSpinBox*>("spinBox_keyStep")->setValue(a.keyStep);
        break;
    case 11:
        if (a.noteLength >= 0)
            page->findChild<QDoubleSpinBox*>("doubleSpinBox_noteLength")->setValue(a.noteLength);
        if (a.releaseLength >= 0)
            page->findChild<QDoubleSpinBox*>("doubleSpinBox_releaseLength")->setValue(a.releaseLength);
        break;
    case 12:
        kvClickRadio(page, a.autoLoop ? QStringLiteral("Auto-Loop ON") : QStringLiteral("Auto-Loop OFF"));
        break;
    case 13:
        if (!a.loopTemplate.isEmpty())
            kvClickRadio(page, a.loopTemplate);
        break;
    case 14:
        if (!a.loopStart.isEmpty())
            kvClickRadio(page, a.loopStart);
        break;
    default:
        break;
    }
    wizard->button(id == 15 ? QWizard::FinishButton : QWizard::NextButton)->click();
    return id;
}

// Answers page after page until the wizard closes (Finish) or a page refuses
// (it stays). Returns the ids answered.
inline QList<int> kvAnswerWizard(QWizard* wizard, const KVwizardAnswers& a, KVpromptDouble* prompts)
{
    QList<int> ids;
    while (wizard->isVisible() && ids.size() < 40) {
        const int id = kvAnswerWizardPage(wizard, a, prompts);
        ids << id;
        if (wizard->isVisible() && wizard->currentId() == id)
            break;
    }
    return ids;
}

// For a modal answerer: answers the whole wizard; a page that refuses fails
// the test and cancels the wizard, so the test cannot hang on it.
inline void kvFinishWizard(QWizard* wizard, const KVwizardAnswers& a, KVpromptDouble* prompts)
{
    kvAnswerWizard(wizard, a, prompts);
    if (wizard->isVisible()) {
        ADD_FAILURE() << "page " << wizard->currentId() << " refused: "
                      << prompts->texts().join('\n').toStdString();
        wizard->reject();
    }
}
