// What the control board needs of the browser it embeds: a panel to place
// inside its own, an address to load, and the history's back and forward.
// The real one is TfrmBrowserHolder (browserholder.h); tests of the board
// give it a stand-in, since the browser engine cannot run in every process.
#pragma once

#include <QList>
#include <QNetworkCookie>
#include <QString>

class QUrl;
class QWidget;

namespace parvex {

class EmbeddedBrowser {
public:
    virtual ~EmbeddedBrowser() = default;
    // The panel that holds the page (and the status bar); the board puts it
    // into its own panel. It stays the browser's: destroying the browser
    // destroys it.
    virtual QWidget* Panel() = 0;
    // Puts the address into the address box and asks for it to be loaded
    // from the event loop (the board posts the load, it does not wait). A
    // load asked for after SetSessionCookies starts once the browser holds
    // them.
    virtual void LoadUrl(const QString& url) = 0;
    // Gives the browser the session cookies of a login the utility made for
    // it, for the pages of Origin (the remote administration takes only
    // requests that carry its token).
    virtual void SetSessionCookies(const QUrl& origin, const QList<QNetworkCookie>& cookies) = 0;
    // One step back or forward in the history; nothing when there is none.
    virtual void GoBack() = 0;
    virtual void GoForward() = 0;
};

}  // namespace parvex
