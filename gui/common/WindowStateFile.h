// "Kestrelvane.ini" in the data folder: the main window's state and the keys
// that dialogs and panels keep there. Read and written through QSettings in
// INI format, which writes to a temporary file and renames it into place.
#pragma once

#include <QString>

class QSettings;
class QWidget;

QString KVgui_windowStateFile();

// What the user must hear at start, before any work: a data folder or
// settings file that cannot be written, settings the file held out of range
// (reset), a damaged window settings file (set aside as
// "Kestrelvane.ini.damaged", so the next save is not refused too). Empty when
// all is well. Call after the engine start-up read the settings.
QString KVgui_settingsProblemsAtStart();
// Writes the settings file and ini (the window state) at quit; a failure is
// shown with the file's path and the reason. False when something was not saved.
bool KVgui_saveSettings(QWidget* parent, QSettings* ini);
