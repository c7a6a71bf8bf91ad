// Asks the update service whether a newer version exists and, when one does,
// shows its news with a "Download" button and a check box that turns update
// notifications off. The main window owns one for its whole life: one quiet
// check at start-up, and a check that reports every outcome each time the
// user asks.
//
// The service's address is "Web/UpdateServiceAddress" in "Kestrelvane.ini";
// with none set nothing is sent. Requests go over https with the certificate
// checked. The reply is outside input: only a JSON object of the expected
// shape counts, only an https download link is accepted, the news is shown as
// plain text, and a reply that comes after the time-out is dropped.
#pragma once

#include <QDialog>
#include <QJsonObject>
#include <QProgressDialog>
#include <QString>
#include <QTimer>

#include <memory>

namespace Ui {
class UpdateServiceDialog;
}

class QNetworkAccessManager;
class QNetworkReply;

class UpdateServiceDialog : public QDialog {
    Q_OBJECT
public:
    // How the last check ended.
    enum class Outcome {
        None,            // no check finished yet
        NotConfigured,   // no address (or no usable one): nothing was sent
        Checking,        // a request is under way
        Error,           // network error or a status other than 200
        TimedOut,        // no reply before the time-out
        Malformed,       // a body that is not a reply of the expected shape
        UpToDate,        // no newer version
        NewVersion,      // a newer version (shown unless notifications are off)
    };

    UpdateServiceDialog(const QString& version, QWidget* parent);
    ~UpdateServiceDialog() override;

    // A check whose every outcome is reported; without an address it says
    // that no update service is configured.
    void checkNow();
    // A quiet check: only a newer version is shown, and only while update
    // notifications are on. Nothing happens without an address.
    void checkAtStartup();

    // What to show for a reply object.
    void evaluateUpdateInfo(const QJsonObject& info);

    Outcome outcome() const { return outcome_; }
    bool isChecking() const { return pendingReply != nullptr; }

    // Test seams: a shorter time-out, and plain http to a loopback address.
    void setTimeoutInterval(int milliseconds) { timer.setInterval(milliseconds); }
    void setLoopbackHttpAllowed(bool allowed) { loopbackHttpAllowed = allowed; }

    // Larger bodies are not a reply of the service.
    static constexpr qint64 kMaxReplySize = 64 * 1024;

signals:
    void updateInfoReceived(const QJsonObject& updateInfo);

private slots:
    void onNetworkReplyFinished(QNetworkReply* reply);
    void onNetworkTimeout();
    void on_pushButton_download_clicked();
    void on_pushButton_close_clicked();
    void on_checkBox_doNotShowUpdateNotifications_toggled(bool enabled);

private:
    void startCheck(bool reportAll);
    // The configured service address, when it may be requested.
    bool serviceUrl(QUrl* url) const;

    std::unique_ptr<Ui::UpdateServiceDialog> ui;
    bool reportAllOutcomes = false;
    QProgressDialog progress;
    QString version;
    QNetworkAccessManager* manager = nullptr;  // built with the first request
    QNetworkReply* pendingReply = nullptr;
    QTimer timer;
    QString downloadLink;
    Outcome outcome_ = Outcome::None;
    bool loopbackHttpAllowed = false;
};
