// "Kestrelvane.ini" in the data folder: the window-state file in which the
// main window, the dialogs and the panels keep their own keys.
#pragma once

#include <QString>

// Its path with "/", for QSettings in INI format.
QString KVgui_windowStateFile();
