#include "PluginEditorWindow.h"

#include <QCloseEvent>

PluginEditorWindow::PluginEditorWindow(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("VST Plugin Editor"));
    // The plug-in needs a window of the display's own to draw into.
    setAttribute(Qt::WA_NativeWindow);
}

void PluginEditorWindow::closeEvent(QCloseEvent* event)
{
    emit closed();
    QDialog::closeEvent(event);
}
