// The plug-in host window over a model facade in a temporary data folder, with
// one project and one multisample whose devices the test chooses.
#pragma once

#include "KestrelvaneModel.h"
#include "VstHostWidget.h"
#include "kv_audio.h"
#include "kv_projects.h"
#include "kv_test_support.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>
#include <string>

class VstHostFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(data.valid());
        ASSERT_NE(KVprj_allocateArray(), nullptr);
        KVprj_reset();
        KVaudio_resetEngineState();
    }
    void TearDown() override
    {
        widget.reset();
        KVprj_reset();
        KVaudio_resetEngineState();
    }

    // One project with one multisample, current. Set before the widget
    // exists, so nobody is told.
    void createMultisample(const char* audioIn, const char* midiOut, const char* format)
    {
        ASSERT_FALSE(model.addProject().failed);
        ASSERT_FALSE(model.addMultisample(true).failed);
        model.setStringParameter("msl_AudioInDevice", audioIn);
        model.setStringParameter("msl_MIDIoutDevice", midiOut);
        model.setStringParameter("msl_AudioInFormat", format);
    }

    VstHostWidget* makeWidget(const char* pluginPath)
    {
        widget = std::make_unique<VstHostWidget>(&model);
        if (pluginPath)
            line("lineEdit_plugin")->setText(pluginPath);
        return widget.get();
    }
    QPushButton* button(const char* name) const { return widget->findChild<QPushButton*>(name); }
    QLineEdit* line(const char* name) const { return widget->findChild<QLineEdit*>(name); }
    QString status() const { return widget->findChild<QPlainTextEdit*>("plainTextEdit")->toPlainText(); }

    KVtestDataFolder data;
    KestrelvaneModel model;
    std::unique_ptr<VstHostWidget> widget;
};
