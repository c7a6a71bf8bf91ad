// "Kestrelvane.ini" in the data folder: the main window's state and the keys
// that dialogs and panels keep there. Read and written through QSettings in
// INI format, which writes to a temporary file and renames it into place.
#pragma once

#include <QString>

QString KVgui_windowStateFile();
