// The main window's way to the update check, which lives in a library of its
// own (kv_update_service beside the program): a start without an update
// service loads no network code. The library is loaded with the first check
// that needs it; its dialog then lives as long as the window.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>

class QWidget;

class UpdateServiceLoader {
public:
    UpdateServiceLoader(const QString& version, QWidget* window);

    // A check whose every outcome is reported.
    void checkNow();
    // The quiet check at start-up; without a service address nothing is
    // loaded and nothing is sent.
    void checkAtStartup();

    // The update dialog once a check has loaded it, else null.
    QDialog* dialog() const { return dialog_; }
    // Called once with the dialog when it is made.
    std::function<void(QDialog*)> onDialogCreated;

private:
    bool load();
    void check(bool reportAll);

    QString version;
    QWidget* window;
    QPointer<QDialog> dialog_;
    void (*checkFunction)(QDialog*, bool) = nullptr;
};
