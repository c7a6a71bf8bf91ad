// Program start: application object, data folder, engine start-up, main window.
#include "kv_init_engine.h"
#include "kv_prefs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QStandardPaths>

#include <clocale>

namespace {

class StartWindow : public QMainWindow {
public:
    StartWindow()
    {
        setWindowTitle(QStringLiteral("Kestrelvane"));
        auto* label = new QLabel(tr("Kestrelvane"), this);
        label->setAlignment(Qt::AlignCenter);
        setCentralWidget(label);
        resize(900, 600);
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        KVprefs_save();
        event->accept();
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("QtProject"));
    QApplication::setApplicationName(QStringLiteral("Application Example"));
    QApplication::setApplicationVersion(QString::fromLatin1(KV_VERSION_TEXT));
    // Everything the program writes formats numbers the same way, whatever
    // the user's locale.
    std::setlocale(LC_NUMERIC, "C");

    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        documents = QDir::homePath() + QStringLiteral("/Documents");
    const QString dataFolder = documents + QStringLiteral("/ORVANTA/Kestrelvane6");
    char message[KV_MSG_SIZE] = "";
    if (!QDir().mkpath(dataFolder)
        || !KVinit_initialize(QDir::currentPath().toUtf8().constData(), dataFolder.toUtf8().constData(),
                              nullptr, message)) {
        if (message[0])
            qCritical("%s", message);
        QMessageBox::critical(nullptr, QStringLiteral("Fatal Error"),
                              QStringLiteral("Could not initialize application. Shutting down."));
        return 1;
    }

    StartWindow window;
    window.show();
    return app.exec();
}
