/*
 * Runs one update check at a time through a chain of events. startCheck validates the address,
 * arms the timer and sends the request; then either onNetworkReplyFinished or onNetworkTimeout
 * ends the check. pendingReply is the shared state that decides between them: whoever ends the
 * check clears it, and a finished reply that no longer matches it is dropped. reportAllOutcomes
 * tells both ends whether a person is waiting for an answer. A well-formed reply goes on to
 * evaluateUpdateInfo, which may open this dialog modally.
 */
#include "UpdateServiceDialog.h"

#include "ui_UpdateServiceDialog.h"

#include "Prompt.h"
#include "WebPages.h"
#include "WindowStateFile.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QSslConfiguration>
#include <QUrlQuery>

namespace {

const char* const kShowNotificationsKey = "UpdateServiceDialog/ShowUpdateNotifications";
// Long enough for a slow connection, short enough that a manual check does
// not seem to hang.
const int kTimeoutMs = 10000;

bool isLoopback(const QUrl& url)
{
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// Every key that is there has its type; an "updateLink" of a newer version is
// an https address.
bool hasExpectedShape(const QJsonObject& info)
{
    // A missing key is accepted here; evaluateUpdateInfo decides what its absence means.
    if (info.contains(QLatin1String("updateAvailable")) && !info.value(QLatin1String("updateAvailable")).isBool())
        return false;
    for (const char* key : {"updateLink", "currentVersion", "whatsNew"})
        if (info.contains(QLatin1String(key)) && !info.value(QLatin1String(key)).isString())
            return false;
    const QString link = info.value(QLatin1String("updateLink")).toString();
    // The link is checked only when it would be offered, so a reply without an update may carry
    // any string.
    if (info.value(QLatin1String("updateAvailable")).toBool() && !link.isEmpty())
        return WebPages::isAllowed(QUrl(link, QUrl::StrictMode));
    return true;
}

}  // namespace

UpdateServiceDialog::UpdateServiceDialog(const QString& version, QWidget* parent)
    : QDialog(parent), ui(new Ui::UpdateServiceDialog), progress(parent), version(version)
{
    ui->setupUi(this);
    progress.setWindowTitle(tr("Update Check"));
    progress.setLabelText(tr("Checking for Updates..."));
    // An empty range makes the bar a busy indicator, as the length of a check is unknown.
    progress.setRange(0, 0);
    progress.setCancelButton(nullptr);
    progress.setMinimumDuration(500);
    // Setting up a QProgressDialog arms the timer that shows it. The reset disarms it, so nothing
    // appears until a check calls setValue(0).
    progress.reset();

    timer.setSingleShot(true);
    timer.setInterval(kTimeoutMs);
    connect(&timer, &QTimer::timeout, this, &UpdateServiceDialog::onNetworkTimeout);
}

UpdateServiceDialog::~UpdateServiceDialog()
{
    if (pendingReply) {
        QNetworkReply* reply = pendingReply;
        // Cleared before the abort, which emits finished at once: the handler then returns early
        // instead of reporting an error from a dialog being destroyed.
        pendingReply = nullptr;
        reply->abort();
    }
}

void UpdateServiceDialog::checkNow()
{
    startCheck(true);
}

void UpdateServiceDialog::checkAtStartup()
{
    startCheck(false);
}

// Writes to url even when the address is refused, so callers may use it only after a true result.
bool UpdateServiceDialog::serviceUrl(QUrl* url) const
{
    const QString text = WebPages::address(WebPages::Page::UpdateService);
    if (text.isEmpty())
        return false;
    *url = QUrl(text, QUrl::StrictMode);
    if (WebPages::isAllowed(*url))
        return true;
    return loopbackHttpAllowed && url->isValid() && url->scheme() == QLatin1String("http") && isLoopback(*url);
}

void UpdateServiceDialog::startCheck(bool reportAll)
{
    if (pendingReply) {
        // One check at a time: a request during the quiet one makes it report.
        if (reportAll && !reportAllOutcomes) {
            // The running request is kept; only its ending changes, since the handlers read this
            // flag when they finish.
            reportAllOutcomes = true;
            progress.setValue(0);
        }
        return;
    }
    QUrl url;
    if (!serviceUrl(&url)) {
        outcome_ = Outcome::NotConfigured;
        if (reportAll) {
            const QString key = WebPages::settingsKey(WebPages::Page::UpdateService);
            const QString text = WebPages::address(WebPages::Page::UpdateService);
            Prompt::information(parentWidget(), tr("Update Check"),
                                text.isEmpty()
                                    ? tr("No update service is configured. Its address can be set as \"%1\" in "
                                         "\"Kestrelvane.ini\".")
                                          .arg(key)
                                    : tr("No update service is configured: only https addresses are requested. "
                                         "\"%1\" in \"Kestrelvane.ini\" is \"%2\".")
                                          .arg(key, text));
        }
        return;
    }
    reportAllOutcomes = reportAll;
    // Starting from the configured query keeps its own items: an address ending in "?a=b" is
    // requested with "?a=b&version=...".
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("version"), version);
    url.setQuery(query);
    QNetworkRequest request(url);
    if (url.scheme() == QLatin1String("https")) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
        request.setSslConfiguration(ssl);
    }
    // A redirect is not followed but arrives as a 3xx status and ends as Error, so the request
    // never moves to an address that serviceUrl has not checked.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (reportAllOutcomes)
        progress.setValue(0);  // shows itself after its minimum duration
    // Built with the first request: the network access loads plug-ins and
    // starts a thread that a start without an update service does not need.
    if (!manager) {
        manager = new QNetworkAccessManager(this);
        connect(manager, &QNetworkAccessManager::finished, this, &UpdateServiceDialog::onNetworkReplyFinished);
    }
    timer.start();
    outcome_ = Outcome::Checking;
    pendingReply = manager->get(request);
}

void UpdateServiceDialog::onNetworkReplyFinished(QNetworkReply* reply)
{
    // The reply is still emitting its signal, so it is deleted later from the event loop; this
    // comes before the early return so that dropped replies are freed too.
    reply->deleteLater();
    if (reply != pendingReply)
        return;  // dropped at the time-out
    progress.reset();
    timer.stop();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Measured before the read, which takes bytes out of the buffer. A body of 65537 bytes is cut
    // to 65536 and still refused, even if the cut part happens to parse.
    const bool tooLarge = reply->bytesAvailable() > kMaxReplySize;
    const QByteArray body = reply->read(kMaxReplySize);
    // Cleared before any message box or exec() runs its own event loop, so isChecking() is already
    // false there and a new check can start.
    pendingReply = nullptr;

    if (reply->error() == QNetworkReply::NoError && status == 200) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(body, &error);
        if (tooLarge || error.error != QJsonParseError::NoError || !document.isObject() ||
            !hasExpectedShape(document.object())) {
            outcome_ = Outcome::Malformed;
            return;
        }
        const QJsonObject info = document.object();
        // This may block in exec(), in which case updateInfoReceived is emitted only after the
        // dialog is closed.
        evaluateUpdateInfo(info);
        emit updateInfoReceived(info);
        return;
    }
    outcome_ = Outcome::Error;
    if (reportAllOutcomes)
        Prompt::information(parentWidget(), tr("Error"), tr("Sorry, an error occured while checking for updates."));
}

// Expects an object that has passed hasExpectedShape, as the link is not checked again here. A
// newer version needs both keys, a true flag and a non-empty link: true with "" counts as up to
// date.
void UpdateServiceDialog::evaluateUpdateInfo(const QJsonObject& info)
{
    bool newer = false;
    if (info.contains(QLatin1String("updateAvailable")) && info.contains(QLatin1String("updateLink"))) {
        const bool available = info.value(QLatin1String("updateAvailable")).toBool();
        downloadLink = info.value(QLatin1String("updateLink")).toString();
        newer = available && !downloadLink.isEmpty();
    }
    if (!newer) {
        outcome_ = Outcome::UpToDate;
        if (reportAllOutcomes)
            Prompt::information(parentWidget(), tr("Update Check"),
                                tr("All good! You already have the latest version."));
        return;
    }
    // Set before the notification setting is read, so outcome() tells of a newer version even when
    // nothing is shown.
    outcome_ = Outcome::NewVersion;
    const QSettings ini(KVgui_windowStateFile(), QSettings::IniFormat);
    const bool show = ini.value(QLatin1String(kShowNotificationsKey), false).toBool();
    // The setting silences only quiet checks; one the user asked for shows the news regardless.
    if (!show && !reportAllOutcomes)
        return;
    QString news = info.value(QLatin1String("whatsNew")).toString();
    if (news.isEmpty())
        news = tr("Sorry, could not retrieve version info.");
    ui->plainTextEdit_whatsNew->setPlainText(news);
    exec();
}

void UpdateServiceDialog::onNetworkTimeout()
{
    progress.reset();
    timer.stop();
    if (pendingReply) {
        // Cleared first: the abort finishes the reply, and the handler then
        // takes it for a late one and drops it.
        QNetworkReply* reply = pendingReply;
        pendingReply = nullptr;
        reply->abort();
    }
    // Set after the abort, whose nested call to onNetworkReplyFinished returns before touching the
    // outcome.
    outcome_ = Outcome::TimedOut;
    if (reportAllOutcomes)
        Prompt::information(parentWidget(), tr("Update Check Failed"),
                            tr("Could not check for updates! Do you have internet access?"));
}

void UpdateServiceDialog::on_pushButton_download_clicked()
{
    WebPages::openUrl(QUrl(downloadLink, QUrl::StrictMode));
}

void UpdateServiceDialog::on_pushButton_close_clicked()
{
    reject();
}

void UpdateServiceDialog::on_checkBox_doNotShowUpdateNotifications_toggled(bool enabled)
{
    QSettings ini(KVgui_windowStateFile(), QSettings::IniFormat);
    // The box is worded as "do not show" but the key stores "show", hence the negation: ticking it
    // writes false.
    ini.setValue(QLatin1String(kShowNotificationsKey), !enabled);
}
