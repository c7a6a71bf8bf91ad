// A screenshot of a message the prompt double answered, drawn as the real
// message box shows it.
#pragma once

#include "Prompt.h"
#include "kv_screenshot.h"

#include <QMessageBox>

inline QString kvSaveMessageScreenshot(const Prompt::Message& message, QWidget* parent, const QString& name)
{
    const QMessageBox::Icon icon = message.kind == Prompt::Kind::Critical      ? QMessageBox::Critical
                                   : message.kind == Prompt::Kind::Warning     ? QMessageBox::Warning
                                   : message.kind == Prompt::Kind::Question    ? QMessageBox::Question
                                                                               : QMessageBox::Information;
    QMessageBox box(icon, message.title, message.text,
                    message.buttons ? message.buttons : QMessageBox::StandardButtons(QMessageBox::Ok), parent);
    return kvSaveScreenshot(&box, name);
}
