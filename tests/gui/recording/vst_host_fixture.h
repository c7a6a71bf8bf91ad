// A data folder with one project and one multisample whose devices the test
// sets, for the plug-in host window's tests.
#pragma once

#include "VstHostWidget.h"
#include "kv_audio.h"
#include "kv_params.h"
#include "kv_projects.h"
#include "kv_records.h"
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

    // One project with one multisample, current.
    static void createMultisample(const char* audioIn, const char* midiOut, const char* format)
    {
        ASSERT_FALSE(KVprj_create().failed);
        ASSERT_FALSE(KVmsl_create().failed);
        setParameter("msl_AudioInDevice", audioIn);
        setParameter("msl_MIDIoutDevice", midiOut);
        setParameter("msl_AudioInFormat", format);
    }
    static void setParameter(const std::string& name, const std::string& value)
    {
        bool found = false;
        KVparam_setString(name, value, found);
        ASSERT_TRUE(found) << name;
    }

    VstHostWidget* makeWidget(const char* pluginPath)
    {
        widget = std::make_unique<VstHostWidget>(nullptr);
        if (pluginPath)
            line("lineEdit_plugin")->setText(pluginPath);
        return widget.get();
    }
    QPushButton* button(const char* name) const { return widget->findChild<QPushButton*>(name); }
    QLineEdit* line(const char* name) const { return widget->findChild<QLineEdit*>(name); }
    QString status() const { return widget->findChild<QPlainTextEdit*>("plainTextEdit")->toPlainText(); }

    KVtestDataFolder data;
    std::unique_ptr<VstHostWidget> widget;
};
