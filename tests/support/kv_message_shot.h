// A screenshot of a message the prompt double answered, drawn as the real
// message box shows it.
#pragma once

#include "Prompt.h"
#include "kv_screenshot.h"

#include <QMessageBox>

inline QString kvSaveMessageScreenshot(const Prompt::Message& message, QWidget* parent, const QString& name)
{
    QMessageBox box(parent);
    Prompt::setUpBox(&box, message);
    return kvSaveScreenshot(&box, name);
}
