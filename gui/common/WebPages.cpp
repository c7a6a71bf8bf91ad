/*
 * Maps a page to a settings key, reads the address stored under it in the INI file and hands it to
 * the desktop or to a replacement opener. open() tells the user when the address is empty or
 * refused. openUrl() tests the URL itself too, so a caller that brings its own URL meets the same
 * rule. The opener is one shared function object, empty until setUrlOpener() fills it.
 */
#include "WebPages.h"

#include "Prompt.h"
#include "WindowStateFile.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QSettings>

namespace WebPages {
namespace {

UrlOpener& urlOpener()
{
    static UrlOpener opener;
    return opener;
}

QString tr(const char* text)
{
    return QCoreApplication::translate("WebPages", text);
}

}  // namespace

QString settingsKey(Page page)
{
    switch (page) {
    case Page::PrivacyPolicy:
        return QStringLiteral("Web/PrivacyPolicyAddress");
    case Page::Support:
        return QStringLiteral("Web/SupportAddress");
    case Page::Manual:
        return QStringLiteral("Web/ManualAddress");
    case Page::PremiumInstruments:
        return QStringLiteral("Web/PremiumInstrumentsAddress");
    case Page::VersionHistory:
        return QStringLiteral("Web/VersionHistoryAddress");
    case Page::UpdateService:
        // Falls to the return after the switch, so that every path yields a key.
        break;
    }
    return QStringLiteral("Web/UpdateServiceAddress");
}

QString address(Page page)
{
    QSettings ini(KVgui_windowStateFile(), QSettings::IniFormat);
    // Trimmed, so that an address of blanks alone counts as empty in open().
    return ini.value(settingsKey(page)).toString().trimmed();
}

bool isAllowed(const QUrl& url)
{
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

UrlOpener setUrlOpener(UrlOpener opener)
{
    UrlOpener previous = std::move(urlOpener());
    urlOpener() = std::move(opener);
    return previous;
}

bool openUrl(const QUrl& url)
{
    if (!isAllowed(url))
        return false;
    if (urlOpener())
        return urlOpener()(url);
    return QDesktopServices::openUrl(url);
}

void open(QWidget* parent, Page page)
{
    const QString text = address(page);
    if (text.isEmpty()) {
        Prompt::information(parent, tr("Info"),
                            tr("No address is set for this page. It can be set as \"%1\" in \"Kestrelvane.ini\".")
                                .arg(settingsKey(page)));
        return;
    }
    // Strict parsing makes a malformed address invalid instead of repairing it, so it ends in the
    // message below.
    const QUrl url(text, QUrl::StrictMode);
    if (!isAllowed(url)) {
        Prompt::information(parent, tr("Info"),
                            tr("Only https addresses are opened. \"%1\" in \"Kestrelvane.ini\" is \"%2\".")
                                .arg(settingsKey(page), text));
        return;
    }
    openUrl(url);
}

}  // namespace WebPages
