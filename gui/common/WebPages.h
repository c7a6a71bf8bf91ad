// The maker's web pages and update service. Their addresses are settings in
// "Kestrelvane.ini" (group "Web"), empty by default: nothing is opened or
// requested while an address is empty, and only https addresses are used.
#pragma once

#include <QString>
#include <QUrl>

#include <functional>

class QWidget;

namespace WebPages {

enum class Page { PrivacyPolicy, Support, Manual, PremiumInstruments, VersionHistory, UpdateService };

// "Web/ManualAddress" and so on.
QString settingsKey(Page page);
// The configured address, trimmed; empty when none is set.
QString address(Page page);
// An https address with a host: the only kind the program opens or requests.
bool isAllowed(const QUrl& url);

// Hands a URL to the desktop (the browser). Tests put a recorder here; an
// empty function restores the desktop's. Returns the previous opener.
using UrlOpener = std::function<bool(const QUrl& url)>;
UrlOpener setUrlOpener(UrlOpener opener);

// Hands an allowed (https) URL to the opener; false, and nothing opened, for
// any other.
bool openUrl(const QUrl& url);

// Opens the page in the browser. An empty address, or one that is not https,
// shows a short message (parent `parent`) instead.
void open(QWidget* parent, Page page);

}  // namespace WebPages
