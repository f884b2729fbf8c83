// The utility's browser for the remote administration pages, on Qt WebEngine.
//
// Caption "Parvex's Browser". Its panel pnlBrowserHolder holds the hidden
// address bar pnlAddressBar (lblURL "URL", the address list URLComboBox, and
// the buttons btnStop "Stop", BackButton "Back", FwdButton "Fwd", btnReload
// "Reload", btnSaveURL "Save URL"; the board's own tool bar stands in for
// it), the page view FrameBrowser and the status bar sbBrowser.
//
// The browser keeps nothing on disk: its profile is off the record (cache
// and cookies in memory only, gone with the form) and it writes no protocol
// log and no list of addresses. The session cookie of the remote
// administration, which the board's login gets for it, is put into that
// store before the page that needs it is loaded.
//
// One instance at a time for the whole program: a second one cannot be made
// while the first lives (Instance()).
#pragma once

#include "config/browser/embeddedbrowser.h"

#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>

class QComboBox;
class QLabel;
class QStatusBar;
class QToolButton;
class QWebEngineProfile;
class QWebEngineView;

namespace parvex {

class TfrmBrowserHolder : public QWidget, public EmbeddedBrowser {
    Q_OBJECT
public:
    // Throws Exception when another instance exists.
    explicit TfrmBrowserHolder(QWidget* parent = nullptr);
    ~TfrmBrowserHolder() override;

    // The program's instance, or none.
    static TfrmBrowserHolder* Instance();

    QWidget* Panel() override;
    void LoadUrl(const QString& url) override;
    void GoBack() override;
    void GoForward() override;
    void SetSessionCookies(const QUrl& origin, const QList<QNetworkCookie>& cookies) override;

    // Loads the address that the address box holds (what the posted load
    // message does), after normalising it (a missing scheme is http).
    void LoadUrlFromAddressBox();

    QWebEngineView* View() const { return FrameBrowser; }
    QWebEngineProfile* Profile() const { return profile_; }

private:
    void UpdateHistoryButtons();
    // Loads the address box's address once no cookie is still on its way
    // into the store.
    void LoadWhenCookiesAreStored();

    QWebEngineProfile* profile_ = nullptr;
    // "name=value" of the cookies handed over but not yet stored.
    QSet<QString> pendingCookies_;
    bool loadWaits_ = false;
    QTimer cookieDeadline_;
    QPointer<QWidget> pnlBrowserHolder;
    QWidget* pnlAddressBar = nullptr;
    QLabel* lblURL = nullptr;
    QComboBox* URLComboBox = nullptr;
    QToolButton* btnStop = nullptr;
    QToolButton* BackButton = nullptr;
    QToolButton* FwdButton = nullptr;
    QToolButton* btnReload = nullptr;
    QToolButton* btnSaveURL = nullptr;
    QWebEngineView* FrameBrowser = nullptr;
    QStatusBar* sbBrowser = nullptr;
};

}  // namespace parvex
