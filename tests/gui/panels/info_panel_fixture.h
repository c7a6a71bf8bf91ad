// The info-and-settings panel alone on a real facade: a project array in a
// temporary data folder, device tables of made-up devices, the model's
// notifications logged, and every message box and chooser answered.
#pragma once

#include "InfoSettingsWidget.h"
#include "MidiControllerWidget.h"
#include "facade_fixture.h"
#include "kv_init.h"
#include "kv_prompt_double.h"
#include "kv_screenshot.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextEdit>
#include <QTest>

#include <memory>

// MIDI outputs "Synth A", "Synth B", "-Vst Plugin-", "-No MIDI Out-"; audio
// inputs "Card 1" (1, 2, Default), "Card 2" (In L, In R, In 3, Default),
// "-Vst Plugin-", "-No Audio In-" (each Default).
inline void kvFillTestDeviceTables()
{
    char message[KV_MSG_SIZE];
    EXPECT_EQ(KVinit_fillMidiDeviceTables({"Keys In"}, {"Synth A", "Synth B"}, message), 1) << message;
    EXPECT_EQ(KVinit_fillAudioDeviceTables({{"Card 1", {"1", "2"}}, {"Card 2", {"In L", "In R", "In 3"}}},
                                           {"Card 1"}, message),
              1)
        << message;
}

class InfoPanelTest : public FacadeTest {
public:
    void SetUp() override
    {
        FacadeTest::SetUp();
        kvFillTestDeviceTables();
        panel = std::make_unique<InfoSettingsWidget>(&model_);
    }
    void TearDown() override
    {
        panel.reset();
        KVinit_clearDeviceTables();
        FacadeTest::TearDown();
    }

    template <typename T>
    T* child(const char* name) const
    {
        T* found = panel->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QAbstractButton* button(const char* name) const { return child<QAbstractButton>(name); }
    void click(const char* name) const { QTest::mouseClick(button(name), Qt::LeftButton); }

    // The info box as lines; a header's line break counts as a line.
    QStringList infoLines() const
    {
        QString text = child<QTextEdit>("textEdit")->toPlainText();
        text.replace(QChar::LineSeparator, QLatin1Char('\n'));
        return text.split(QLatin1Char('\n'));
    }
    // Which of the three tab widgets is shown: "project", "multisample", "key" or "none".
    QString shownPage() const
    {
        QStringList shown;
        if (!child<QTabWidget>("tabWidget_project")->isHidden())
            shown << "project";
        if (!child<QTabWidget>("tabWidget")->isHidden())
            shown << "multisample";
        if (!child<QTabWidget>("tabWidget_key")->isHidden())
            shown << "key";
        return shown.isEmpty() ? QStringLiteral("none") : shown.join(',');
    }
    QString lineStyle() const { return panel->findChild<QWidget*>("line")->styleSheet(); }

    KVmsl* multisample() const { return model_.currentMultisampleForEdit(); }

    KVpromptDouble prompts;
    std::unique_ptr<InfoSettingsWidget> panel;
};
