#include "WindowStateFile.h"

#include "Prompt.h"
#include "kv_filesystem.h"
#include "kv_init.h"
#include "kv_prefs.h"

#include <QFile>
#include <QSettings>
#include <QStringList>
#include <QTextCodec>

QString KVgui_windowStateFile()
{
    return KVutil_toSlashPath(KVutil_fromRecordText(g_dataFolder)) + QStringLiteral("/Kestrelvane.ini");
}

namespace {

// QSettings reports only an unclosed section; it takes any other bytes as
// keys. What it writes is text (non-ASCII escaped), and a hand edit is UTF-8
// text: control characters or bytes that are no UTF-8 are damage.
bool iniIsDamaged(const QString& path)
{
    // A pipe or a device in its place would hold the toolkit's open forever:
    // it is no settings file, and is set aside unopened.
    if (KVutil_fileSize(path.toUtf8().constData()) < 0)
        return true;
    if (QSettings(path, QSettings::IniFormat).status() == QSettings::FormatError)
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false; // unreadable is no damage; the save at quit says if it fails
    const QByteArray bytes = file.readAll();
    for (const char c : bytes) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 && u != '\t' && u != '\r' && u != '\n')
            return true;
    }
    QTextCodec::ConverterState state;
    QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    return state.invalidChars != 0 || state.remainingChars != 0;
}

} // namespace

QString KVgui_settingsProblemsAtStart()
{
    QStringList problems;
    std::string text;
    if (!KVprefs_checkWritable(&text))
        problems << QString::fromStdString(text);
    text = KVprefs_takeLoadReport();
    if (!text.empty())
        problems << QString::fromStdString(text);

    // QSettings ignores an INI it cannot parse and then refuses every save
    // to it: set aside, the file keeps what it held and new settings save.
    const QString ini = KVgui_windowStateFile();
    if (QFile::exists(ini) && iniIsDamaged(ini)) {
        const QString aside = ini + QStringLiteral(".damaged");
        const bool moved = KVutil_renameFile(ini.toUtf8().constData(), aside.toUtf8().constData());
        problems << (moved ? QStringLiteral("The window settings file \"%1\" is damaged and was not read; the window "
                                            "layout and the remembered folders start from their defaults. The "
                                            "damaged file was kept as \"%2\".")
                                 .arg(ini, aside)
                           : QStringLiteral("The window settings file \"%1\" is damaged and was not read; the window "
                                            "layout and the remembered folders start from their defaults and "
                                            "cannot be saved until the file is removed.")
                                 .arg(ini));
    }
    return problems.join(QStringLiteral("\n\n"));
}

bool KVgui_saveSettings(QWidget* parent, QSettings* ini)
{
    QStringList failures;
    std::string reason;
    if (!KVprefs_save(&reason)) {
        const QString path = KVutil_toSlashPath(QString::fromStdString(KVprefs_filePath()));
        failures << QStringLiteral("The settings could not be saved to \"%1\": %2.")
                        .arg(path, QString::fromStdString(reason));
    }
    if (ini) {
        ini->sync();
        if (ini->status() != QSettings::NoError)
            failures << QStringLiteral("The window layout could not be saved to \"%1\": %2.")
                            .arg(ini->fileName(), ini->status() == QSettings::AccessError
                                                      ? QStringLiteral("the file cannot be written")
                                                      : QStringLiteral("the file is damaged"));
    }
    if (failures.isEmpty())
        return true;
    Prompt::critical(parent, QStringLiteral("Settings"),
                     failures.join(QStringLiteral("\n\n")) +
                         QStringLiteral("\n\nChanged preferences are not kept for the next start."));
    return false;
}
