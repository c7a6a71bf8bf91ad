// The update check against a small HTTP server of the test's own on the
// loopback address (plain http is let through for loopback only, by the
// dialog's test seam).
#include "MainWindow.h"
#include "UpdateServiceDialog.h"
#include "WebPages.h"
#include "kv_gui_fixture.h"
#include "kv_layout_checks.h"
#include "kv_modal_answerer.h"
#include "kv_screenshot.h"

#include <QAction>
#include <QCheckBox>
#include <QJsonDocument>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {

// Answers every request with one fixed reply, or never.
class TestUpdateServer : public QObject {
public:
    // Listening without naming a port lets the system pick a free one, so test runs side by side
    // do not collide; url() reads that port back. The handlers use this object as context, and
    // everything runs from the event loop, so a test has to spin that loop before a request is
    // seen or answered.
    TestUpdateServer()
    {
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting sockets, hence the loop until
            // nextPendingConnection() returns null.
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                ++connections;
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // TCP may deliver a request in pieces, so bytes are gathered until the blank
                    // line that ends the HTTP headers. A GET carries no body, so that blank line
                    // is also the end of the request.
                    buffer += socket->readAll();
                    if (!buffer.contains("\r\n\r\n"))
                        return;
                    // Kept before the decision whether to answer, so a test can inspect a request
                    // that gets no reply too. Clearing the buffer lets the next request start from
                    // nothing.
                    lastRequest = buffer;
                    buffer.clear();
                    if (!answers)
                        return;  // keeps the connection open without a word
                    socket->write("HTTP/1.1 " + QByteArray::number(status) + " Status\r\n"
                                  "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    // Closes after the queued bytes have been written, so the reply is not cut
                    // short. The disconnected signal then frees the socket, which would otherwise
                    // live as long as the server.
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    // Sets what the following requests get, and also ends a neverAnswer() period. The values are
    // read when a request is complete, so a call made in between applies to a connection already
    // open.
    void reply(int code, const QByteArray& content)
    {
        answers = true;
        status = code;
        body = content;
    }
    void neverAnswer() { answers = false; }
    QString url() const { return QString("http://127.0.0.1:%1/check").arg(server.serverPort()); }

    QTcpServer server;
    int connections = 0;
    QByteArray lastRequest;

private:
    QByteArray buffer;
    bool answers = true;
    int status = 200;
    QByteArray body;
};

// Builds a compact reply body from a map. Bodies that are broken or are not objects cannot be
// expressed this way, and the tests write those by hand.
QByteArray json(const QVariantMap& map)
{
    return QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact);
}

using Outcome = UpdateServiceDialog::Outcome;

// Joins the dialog, the loopback server, a signal spy and a recording URL opener. Member order
// matters: parent and server precede the dialog, whose constructor takes the parent, and the spy
// follows the dialog it watches. A test sets the server's reply first, then calls check(), then
// reads the counters.
class UpdateCheck : public KVguiTest {
protected:
    UpdateCheck() : dialog("6.6.0.0", &parent)
    {
        dialog.setLoopbackHttpAllowed(true);
        kvSetWindowStateValue("Web/UpdateServiceAddress", server.url());
        // The recorder replaces the real opener, so no browser starts, and returns true as if the
        // link had opened. It captures this fixture, so the destructor must put the previous
        // opener back before the fixture is gone.
        previousOpener = WebPages::setUrlOpener([this](const QUrl& url) {
            opened.append(url);
            return true;
        });
    }
    ~UpdateCheck() override { WebPages::setUrlOpener(previousOpener); }

    // Runs one check to its end; `onDialog` sees the new-version dialog if it
    // opens, with the signal count at that moment, and closes it.
    void check(bool now, const std::function<void(UpdateServiceDialog&)>& onDialog = {})
    {
        KVmodalAnswerer answerer([&](QWidget* modal) {
            // Modal widgets other than the update dialog are passed over, so dialogRuns counts
            // runs of that dialog alone.
            if (modal != &dialog)
                return;
            ++dialogRuns;
            // Taken while the dialog is still open, which is what lets a test tell a signal sent
            // before the dialog from one sent after it.
            signalsWhileShown = spy.count();
            if (onDialog)
                onDialog(dialog);
            // Clicked last, so the callback can read and press things in an open dialog. Without
            // this click the modal dialog would stay open and the check would not come to its end.
            QTest::mouseClick(dialog.findChild<QPushButton*>("pushButton_close"), Qt::LeftButton);
        });
        now ? dialog.checkNow() : dialog.checkAtStartup();
        // Keeps the event loop turning, which both the server and the dialog need, and returns as
        // soon as the check is over. The 30 seconds are just the upper limit for a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isChecking(), 30000);
    }

    QWidget parent;
    TestUpdateServer server;
    UpdateServiceDialog dialog;
    QSignalSpy spy{&dialog, &UpdateServiceDialog::updateInfoReceived};
    QList<QUrl> opened;
    WebPages::UrlOpener previousOpener;
    int dialogRuns = 0;
    // Stays at -1 until a dialog has been shown, so it cannot be mistaken for a dialog shown with
    // 0 signals.
    int signalsWhileShown = -1;
};

}  // namespace

TEST_F(UpdateCheck, NewVersionIsShownWithItsNewsThenSignalled)
{
    server.reply(200, json({{"updateAvailable", true},
                            {"updateLink", "https://example.invalid/download"},
                            {"currentVersion", "6.7.0.0"},
                            {"whatsNew", "<b>Faster</b> loops\nand more"}}));
    // The check below is a start-up one, which opens the dialog on its own account only with this
    // setting on.
    kvSetWindowStateValue("UpdateServiceDialog/ShowUpdateNotifications", true);
    check(false, [&](UpdateServiceDialog& d) {
        EXPECT_EQ(d.findChild<QPlainTextEdit*>("plainTextEdit_whatsNew")->toPlainText(),
                  "<b>Faster</b> loops\nand more")
            << "the news is plain text";
        QTest::mouseClick(d.findChild<QPushButton*>("pushButton_download"), Qt::LeftButton);
        EXPECT_TRUE(d.isVisible()) << "Download leaves the dialog open";
        kvSaveScreenshot(&d, "update_available");
    });
    EXPECT_EQ(dialogRuns, 1);
    EXPECT_EQ(signalsWhileShown, 0) << "the signal follows the dialog";
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://example.invalid/download")});
    EXPECT_EQ(dialog.outcome(), Outcome::NewVersion);
    // The version is the one given to the dialog's constructor. The space after it ends the
    // request target, so a further query parameter would fail the comparison.
    EXPECT_TRUE(server.lastRequest.startsWith("GET /check?version=6.6.0.0 ")) << server.lastRequest.constData();
    EXPECT_TRUE(prompts.messages.isEmpty());
}

TEST_F(UpdateCheck, NotificationsDecideAtStartUpButNotOnRequest)
{
    struct Row {
        const char* what;
        QVariant setting;  // invalid: missing
        bool now;
        int runs;
    };
    const Row rows[] = {
        {"start-up, setting missing", QVariant(), false, 0},
        {"start-up, notifications off", false, false, 0},
        {"on request, notifications off", false, true, 1},
    };
    // With whatsNew empty, the dialog has to fill the news field with its apology text, which the
    // last row reads back.
    server.reply(200, json({{"updateAvailable", true}, {"updateLink", "https://example.invalid/dl"}, {"whatsNew", ""}}));
    for (const Row& row : rows) {
        kvSetWindowStateValue("UpdateServiceDialog/ShowUpdateNotifications", row.setting);
        // The fixture lives through all the rows, so the counters are set back before each one;
        // the expected numbers are per check.
        dialogRuns = 0;
        spy.clear();
        QString news;
        check(row.now, [&](UpdateServiceDialog& d) {
            news = d.findChild<QPlainTextEdit*>("plainTextEdit_whatsNew")->toPlainText();
        });
        EXPECT_EQ(dialogRuns, row.runs) << row.what;
        EXPECT_EQ(spy.count(), 1) << row.what << ": signalled all the same";
        if (row.runs) {
            EXPECT_EQ(news, "Sorry, could not retrieve version info.") << row.what;
        }
    }
    EXPECT_TRUE(prompts.messages.isEmpty());
}

TEST_F(UpdateCheck, RepliesThatAreNotANewVersion)
{
    struct Row {
        const char* what;
        int status;
        QByteArray body;
        Outcome outcome;
        const char* title;  // of the box on request; none at start-up
        const char* text;
        int emitted;
    };
    // Carries its own quotation marks so it can be spliced into the hand-written JSON bodies
    // below.
    const QByteArray https = "\"https://example.invalid/dl\"";
    // The rows fall into three groups: a sound reply without a usable update emits 1 signal and
    // gives a box on request, an HTTP error gives a box but no signal, and a malformed reply gives
    // neither. The last body is 16 bytes over kMaxReplySize, as the JSON around the filler adds 14
    // bytes before it and 2 after.
    const Row rows[] = {
        {"none", 200, json({{"updateAvailable", false}, {"updateLink", "https://example.invalid/dl"}}),
         Outcome::UpToDate, "Update Check", "All good! You already have the latest version.", 1},
        {"empty link", 200, json({{"updateAvailable", true}, {"updateLink", ""}}), Outcome::UpToDate,
         "Update Check", "All good! You already have the latest version.", 1},
        {"no link key", 200, json({{"updateAvailable", true}}), Outcome::UpToDate, "Update Check",
         "All good! You already have the latest version.", 1},
        {"not found", 404, "{}", Outcome::Error, "Error", "Sorry, an error occured while checking for updates.", 0},
        {"server error", 500, "", Outcome::Error, "Error", "Sorry, an error occured while checking for updates.", 0},
        // Not a reply of the service: silent, no signal.
        {"not JSON", 200, "<html>hello</html>", Outcome::Malformed, nullptr, nullptr, 0},
        {"truncated", 200, "{\"updateAvailable\": tr", Outcome::Malformed, nullptr, nullptr, 0},
        {"an array", 200, "[true, " + https + "]", Outcome::Malformed, nullptr, nullptr, 0},
        {"wrong types", 200, "{\"updateAvailable\": \"yes\", \"updateLink\": " + https + "}", Outcome::Malformed,
         nullptr, nullptr, 0},
        {"news not text", 200, "{\"updateAvailable\": true, \"updateLink\": " + https + ", \"whatsNew\": 5}",
         Outcome::Malformed, nullptr, nullptr, 0},
        {"http link", 200, json({{"updateAvailable", true}, {"updateLink", "http://example.invalid/dl"}}),
         Outcome::Malformed, nullptr, nullptr, 0},
        {"file link", 200, json({{"updateAvailable", true}, {"updateLink", "file:///bin/sh"}}), Outcome::Malformed,
         nullptr, nullptr, 0},
        {"script link", 200, json({{"updateAvailable", true}, {"updateLink", "javascript:alert(1)"}}),
         Outcome::Malformed, nullptr, nullptr, 0},
        {"too large", 200, "{\"whatsNew\": \"" + QByteArray(UpdateServiceDialog::kMaxReplySize, 'x') + "\"}",
         Outcome::Malformed, nullptr, nullptr, 0},
    };
    // With notifications on, a missing dialog at start-up must come from the reply itself and not
    // from the setting.
    kvSetWindowStateValue("UpdateServiceDialog/ShowUpdateNotifications", true);
    for (const Row& row : rows) {
        server.reply(row.status, row.body);
        for (bool now : {false, true}) {
            prompts.messages.clear();
            spy.clear();
            check(now);
            EXPECT_EQ(dialog.outcome(), row.outcome) << row.what;
            EXPECT_EQ(spy.count(), row.emitted) << row.what;
            if (now && row.title) {
                EXPECT_EQ(prompts.titles(), QStringList{row.title}) << row.what;
                EXPECT_EQ(prompts.texts(), QStringList{row.text}) << row.what;
            } else {
                EXPECT_TRUE(prompts.messages.isEmpty()) << row.what << (now ? " on request" : " at start-up");
            }
        }
    }
    // Not reset between rows, so this covers the whole table: 14 rows, checked both ways, make 28
    // checks without a dialog or an opened link.
    EXPECT_EQ(dialogRuns, 0);
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(UpdateCheck, SlowReplyTimesOutAndIsDropped)
{
    server.neverAnswer();
    // Short enough to keep the test quick; the 30000 below is how long the test itself is willing
    // to wait.
    dialog.setTimeoutInterval(200);
    for (bool now : {false, true}) {
        prompts.messages.clear();
        now ? dialog.checkNow() : dialog.checkAtStartup();
        EXPECT_TRUE(dialog.isChecking());
        // In the second round the outcome must have left TimedOut when the check began. Otherwise
        // this wait would end at once and the next line would find the check still running.
        QTRY_COMPARE_WITH_TIMEOUT(dialog.outcome(), Outcome::TimedOut, 30000);
        EXPECT_FALSE(dialog.isChecking());
        if (now) {
            EXPECT_EQ(prompts.titles(), QStringList{"Update Check Failed"});
            EXPECT_EQ(prompts.texts(), QStringList{"Could not check for updates! Do you have internet access?"});
        } else {
            EXPECT_TRUE(prompts.messages.isEmpty());
        }
    }
    // Asked for during the quiet check, which then reports: one request.
    prompts.messages.clear();
    dialog.checkAtStartup();
    // The second call joins the check already running instead of starting another, yet turns its
    // quiet ending into a reported one: a single box is expected.
    dialog.checkNow();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.isChecking(), 30000);
    EXPECT_EQ(prompts.titles(), QStringList{"Update Check Failed"});

    // The aborted requests end nowhere: no later box, signal or dialog.
    const int messages = prompts.messages.size();
    // From here on the server would offer a new version, so a request still alive would betray
    // itself by a signal, a box or a changed outcome.
    server.reply(200, json({{"updateAvailable", true}, {"updateLink", "https://example.invalid/dl"}}));
    QCoreApplication::processEvents();
    EXPECT_EQ(prompts.messages.size(), messages);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(dialog.outcome(), Outcome::TimedOut);
    // One connection for each of the two rounds of the loop, and one for the pair of calls that
    // shared a check: 2 + 1 = 3.
    EXPECT_EQ(server.connections, 3);
}

TEST_F(UpdateCheck, NothingIsSentWithoutAUsableAddress)
{
    struct Row {
        const char* what;
        QString address;
        bool loopbackHttp;
        // Null where the address is set but refused; those rows are checked for a fragment of the
        // message instead of the full text.
        const char* text;  // on request
    };
    const Row rows[] = {
        {"none", QString(), true,
         "No update service is configured. Its address can be set as \"Web/UpdateServiceAddress\" in "
         "\"Kestrelvane.ini\"."},
        {"blank", "   ", true,
         "No update service is configured. Its address can be set as \"Web/UpdateServiceAddress\" in "
         "\"Kestrelvane.ini\"."},
        {"http to loopback without the seam", server.url(), false, nullptr},
        {"http elsewhere", "http://example.invalid/check", true, nullptr},
        {"ftp", "ftp://127.0.0.1/check", true, nullptr},
    };
    for (const Row& row : rows) {
        kvSetWindowStateValue("Web/UpdateServiceAddress", row.address);
        // Overrides the fixture, which allows loopback http. The third row points at the live
        // server and is refused purely because the permission is off.
        dialog.setLoopbackHttpAllowed(row.loopbackHttp);
        prompts.messages.clear();
        dialog.checkAtStartup();
        EXPECT_TRUE(prompts.messages.isEmpty()) << row.what;
        dialog.checkNow();
        // Read without waiting, since an unusable address is turned down within the call itself.
        EXPECT_EQ(dialog.outcome(), Outcome::NotConfigured) << row.what;
        // Has to stop the test on failure, because first() below needs a list that is not empty.
        ASSERT_EQ(prompts.messages.size(), 1) << row.what;
        EXPECT_EQ(prompts.titles().first(), "Update Check");
        if (row.text)
            EXPECT_EQ(prompts.texts().first(), row.text);
        else
            EXPECT_TRUE(prompts.texts().first().contains("only https addresses")) << row.what;
        EXPECT_FALSE(dialog.isChecking());
    }
    // Lets a connection attempt that is already under way reach the server, so that the zero below
    // means something.
    QCoreApplication::processEvents();
    EXPECT_EQ(server.connections, 0);
}

TEST_F(UpdateCheck, CheckBoxWritesTheNotificationSetting)
{
    auto* box = dialog.findChild<QCheckBox*>("checkBox_doNotShowUpdateNotifications");
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isChecked());
    box->setChecked(true);
    // The box is worded as a negative while the setting is a positive: checked stores false,
    // unchecked stores true.
    EXPECT_EQ(kvWindowStateValue("UpdateServiceDialog/ShowUpdateNotifications"), false);
    box->setChecked(false);
    EXPECT_EQ(kvWindowStateValue("UpdateServiceDialog/ShowUpdateNotifications"), true);
}

// Sized by its content at the platform's font, as the other dialogs are:
// the news line whole and no more room than a few lines beyond it.
TEST_F(UpdateCheck, TheNewsDialogFitsItsContent)
{
    server.reply(200, json({{"updateAvailable", true},
                            {"updateLink", "https://example.invalid/download"},
                            {"currentVersion", "6.7.0.0"},
                            {"whatsNew", "Faster loops\nSafer saves\nA longer line of news that tells what changed"}}));
    check(true, [&](UpdateServiceDialog& d) {
        kvSettleLayouts(&d);
        // The largest size Qt permits, meaning the dialog sets no limit and can be enlarged by the
        // user.
        EXPECT_EQ(d.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
        EXPECT_GE(d.width(), d.minimumSizeHint().width());
        EXPECT_GE(d.height(), d.minimumSizeHint().height());
        kvExpectNoLabelCut(&d);
        // Allows three text lines of slack. With a hint of 300 and a font height of 16, for
        // example, the dialog may be up to 348 high.
        EXPECT_LE(d.height(), d.sizeHint().height() + 3 * d.fontMetrics().height());
        for (auto* button : d.findChildren<QPushButton*>())
            EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
        kvSaveScreenshot(&d, "dialog_update_service");
    });
    // The expectations above sit in a callback, so without this count the test would pass even if
    // the dialog had not opened.
    EXPECT_EQ(dialogRuns, 1);
}

class UpdateInMainWindow : public KVmainWindowTest {};

TEST_F(UpdateInMainWindow, CheckForUpdatesWithoutAddressSaysNoServiceIsConfigured)
{
    MainWindow* w = window();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(prompts.messages.isEmpty()) << "the start-up check says nothing";
    // The box is expected as soon as trigger() returns, with no waiting, because a missing address
    // is reported without any network traffic.
    w->findChild<QAction*>("action_checkForUpdates")->trigger();
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.titles().first(), "Update Check");
    EXPECT_TRUE(prompts.texts().first().startsWith("No update service is configured."));
}
